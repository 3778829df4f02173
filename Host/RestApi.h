// The host's REST resources: the JSON documents of studies, series and
// instances, the DICOM files and their previews. The one place that shapes
// them, for HTTP clients and plugins alike.
#pragma once

#include "DicomStore.h"

#include <string>
#include <unordered_map>

struct RestAnswer
{
  int status = 500;  // an HTTP status; 200 is the only success
  std::string body;
  std::string mimeType;
};

class RestApi
{
public:
  // The store must be indexed already: the JSON documents are written once,
  // here, and served from memory afterwards.
  explicit RestApi(const DicomStore& store);

  // uri is a path such as "/studies" or "/instances/ID/preview", without a
  // query string. Never throws for a bad uri: it answers 404.
  RestAnswer Get(const std::string& uri) const;

  // The JSON document at uri ("/studies", "/studies/ID", "/series/ID",
  // "/instances/ID"), or null when there is none.
  const std::string* FindDocument(const std::string& uri) const;

  const DicomStore& GetStore() const { return store_; }

private:
  RestAnswer GetDocument(const std::string& uri, const char* unknown) const;
  RestAnswer GetInstanceFile(const std::string& id) const;
  RestAnswer GetInstancePreview(const std::string& id) const;

  const DicomStore& store_;
  std::unordered_map<std::string, std::string> documents_;  // uri -> JSON text
};
