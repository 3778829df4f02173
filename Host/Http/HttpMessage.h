// A request as the routes see it, and an answer as they make it, before the
// library's glue turns it into HTTP.
#pragma once

#include "Body/BodySource.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest
{
  std::string target;  // raw, as on the request line
  std::string method;
  std::string origin;
  std::string range;
  std::string ifMatch;
  std::string ifUnmodifiedSince;
  std::string ifNoneMatch;
  std::string ifRange;
};

struct HttpAnswer
{
  unsigned status = 500;
  std::string body;
  std::string mimeType;
  HeaderList headers;
  std::string entityTag;     // made from the body when a route gives none
  int64_t modifiedSeconds = 0;  // Last-Modified, when the answer is a file
  size_t offset = 0;  // a byte range of body is sent when status is 206
  size_t length = 0;
  bool close = false;
  std::shared_ptr<const BodySource> source;  // instead of body, read as sent
  std::shared_ptr<void> hold;  // released with body, once it is sent

  uint64_t GetSize() const { return source ? source->GetSize() : body.size(); }
};

// A one-line plain-text answer, as every refusal is.
inline HttpAnswer TextAnswer(unsigned status, const std::string& line)
{
  HttpAnswer answer;
  answer.status = status;
  answer.body = line + "\n";
  answer.mimeType = "text/plain";
  return answer;
}
