// Scripts a host store in the shapes the host's REST API gives: the study
// list, study, series and instance documents, previews and DICOM files.
#pragma once

#include "FakeHost.h"

#include <json/value.h>

#include <map>
#include <string>

class StoreBuilder
{
public:
  StoreBuilder();

  StoreBuilder& Study(const std::string& id, const std::string& studyUID);
  StoreBuilder& Series(const std::string& studyId, const std::string& id, const std::string& seriesUID);
  StoreBuilder& Instance(const std::string& seriesId, const std::string& id, const std::string& sopUID);

  // One study holding one series holding one instance.
  StoreBuilder& Chain(const std::string& studyId, const std::string& studyUID,
                      const std::string& seriesId, const std::string& seriesUID,
                      const std::string& instanceId, const std::string& sopUID);

  // The document served at a uri ("/studies" included), to reshape it.
  Json::Value& Document(const std::string& uri);

  // A body served as it is, or a failure, in place of any document.
  StoreBuilder& Raw(const std::string& uri, const std::string& body);
  StoreBuilder& Fail(const std::string& uri, int32_t result);

  // Serves every document, as compact JSON, then the raw bodies and the
  // failures, from the host.
  void PublishTo(FakeHost& host) const;

private:
  std::map<std::string, Json::Value> documents_;
  std::map<std::string, std::string> raw_;
  std::map<std::string, int32_t> failures_;
};

std::string ToJson(const Json::Value& value);
