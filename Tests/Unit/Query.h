// A request record built from key/value pairs, with storage that lives as
// long as the object.
#pragma once

#include "Resources/KelvaneCPlugin.h"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

class Query
{
public:
  typedef std::vector<std::pair<std::string, std::string> > Pairs;

  Query() = default;
  Query(std::initializer_list<std::pair<std::string, std::string> > pairs);
  explicit Query(const Pairs& pairs);

  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  // Valid until the next call or the end of the object.
  const KelvanePluginHttpRequest* Record();

private:
  Pairs pairs_;
  std::vector<const char*> keys_;
  std::vector<const char*> values_;
  KelvanePluginHttpRequest request_{};
};

// The four required arguments of a WADO request, then "contentType" when given.
Query::Pairs WadoPairs(const std::string& studyUID,
                       const std::string& seriesUID,
                       const std::string& objectUID);
Query::Pairs WadoPairs(const std::string& studyUID,
                       const std::string& seriesUID,
                       const std::string& objectUID,
                       const std::string& contentType);
