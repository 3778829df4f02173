// The plugin driven in-process, as the host drives it, against a lean host
// holding a store in the development host's own document shapes.
#pragma once

#include "LeanHost.h"

#include <json/value.h>

#include <string>
#include <utility>
#include <vector>

// The JSON text the development host gives for a document.
std::string HostJson(const Json::Value& document);

struct BenchObject
{
  std::string studyUID, seriesUID, objectUID;
  std::string instanceId;
};

// A store of studyCount studies, one series of one instance each; the
// object to ask for is in the last study, so a request visits every study.
class BenchStore
{
public:
  explicit BenchStore(size_t studyCount);

  const BenchObject& Target() const { return target_; }

  // Every document a request for Target() fetches, in fetch order.
  const std::vector<std::string>& FetchedDocuments() const { return fetched_; }
  const std::vector<std::string>& FetchedUris() const { return fetchedUris_; }

  void SetDicom(const std::string& bytes);
  void SetPreview(const std::string& png);

  LeanHost& Host() { return host_; }

private:
  LeanHost host_;
  BenchObject target_;
  std::vector<std::string> fetched_;
  std::vector<std::string> fetchedUris_;
};

// Initialises the plugin on the store's host for its lifetime.
class PluginSession
{
public:
  explicit PluginSession(BenchStore& store);
  ~PluginSession();

  PluginSession(const PluginSession&) = delete;
  PluginSession& operator=(const PluginSession&) = delete;

  // One WADO request for the target; returns the callback's result.
  int32_t Request(const std::string& contentType);

  // The same with more arguments after contentType (an empty contentType is left out).
  int32_t Request(const std::string& contentType,
                  const std::vector<std::pair<std::string, std::string> >& arguments);

  // The last answer.
  const LeanAnswer& LastAnswer() const { return answer_; }

private:
  BenchStore& store_;
  LeanAnswer answer_;
};
