/*
 * Turns a list of key/value pairs into the C request record that a plugin callback takes. The
 * object owns the strings, both pointer arrays and the record, so everything Record() hands out
 * points back into the Query and must not outlive it. WadoPairs() builds argument lists to
 * construct one from.
 */
#include "Query.h"

Query::Query(std::initializer_list<std::pair<std::string, std::string> > pairs) :
  pairs_(pairs)
{
}


Query::Query(const Pairs& pairs) :
  pairs_(pairs)
{
}


const KelvanePluginHttpRequest* Query::Record()
{
  // Emptied first, so that a repeated call rebuilds the arrays instead of appending to them.
  keys_.clear();
  values_.clear();
  for (const auto& pair : pairs_)
  {
    keys_.push_back(pair.first.c_str());
    values_.push_back(pair.second.c_str());
  }

  // Members the plugin must not read are filled with something visible.
  static const char* const groups[] = { "unused-group" };
  request_.method = KelvanePluginHttpMethod_Get;
  request_.groupsCount = 1;
  request_.groups = groups;
  request_.getCount = static_cast<uint32_t>(pairs_.size());
  request_.getKeys = keys_.empty() ? nullptr : keys_.data();
  request_.getValues = values_.empty() ? nullptr : values_.data();
  request_.body = "unused-body";
  // The length of "unused-body" without its terminating NUL.
  request_.bodySize = 11;
  return &request_;
}


Query::Pairs WadoPairs(const std::string& studyUID,
                       const std::string& seriesUID,
                       const std::string& objectUID)
{
  return Query::Pairs{ { "requestType", "WADO" },
                       { "studyUID", studyUID },
                       { "seriesUID", seriesUID },
                       { "objectUID", objectUID } };
}


Query::Pairs WadoPairs(const std::string& studyUID,
                       const std::string& seriesUID,
                       const std::string& objectUID,
                       const std::string& contentType)
{
  Query::Pairs pairs = WadoPairs(studyUID, seriesUID, objectUID);
  pairs.emplace_back("contentType", contentType);
  return pairs;
}
