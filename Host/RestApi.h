// The host's REST resources: the JSON documents of studies, series and
// instances, the DICOM files and their previews. The one place that shapes
// them, for HTTP clients and plugins alike.
#pragma once

#include "DicomStore.h"

#include <string>

struct RestAnswer
{
  int status = 500;  // an HTTP status; 200 is the only success
  std::string body;
  std::string mimeType;
};

class RestApi
{
public:
  explicit RestApi(const DicomStore& store) : store_(store) {}

  // uri is a path such as "/studies" or "/instances/ID/preview", without a
  // query string. Never throws for a bad uri: it answers 404.
  RestAnswer Get(const std::string& uri) const;

  const DicomStore& GetStore() const { return store_; }

private:
  RestAnswer GetStudies() const;
  RestAnswer GetStudy(const std::string& id) const;
  RestAnswer GetSeries(const std::string& id) const;
  RestAnswer GetInstance(const std::string& id) const;
  RestAnswer GetInstanceFile(const std::string& id) const;
  RestAnswer GetInstancePreview(const std::string& id) const;

  const DicomStore& store_;
};
