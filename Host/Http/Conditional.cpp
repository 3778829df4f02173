/*
 * Turns a finished 200 answer to GET or HEAD into a 304, 206 or 416 where the request's conditions
 * call for it. ApplyConditions settles the entity tag, adds the version headers, tests
 * If-None-Match and considers a range last, so a matching tag wins over a range. It appends
 * headers, so it should run once, after the route has filled in the body or source, the tag and
 * the modification time.
 */
#include "Http/Conditional.h"

#include "Http/ByteRange.h"

#include <ctime>
#include <functional>

namespace
{
  std::string Hex(uint64_t value)
  {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    do
    {
      text.insert(text.begin(), digits[value % 16]);
      value /= 16;
    } while (value != 0);
    return text;
  }

  std::string HttpDate(int64_t seconds)
  {
    const time_t when = static_cast<time_t>(seconds);
    tm parts{};
    char text[64];
    // An empty result makes the caller leave out Last-Modified. Day and month names follow the C
    // locale, so a process that changes LC_TIME could alter them.
    if (gmtime_r(&when, &parts) == nullptr ||
        std::strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &parts) == 0)
    {
      return std::string();
    }
    return text;
  }

  std::string Trim(const std::string& text)
  {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
    {
      return std::string();
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
  }

  // If-None-Match compares weakly: a W/ prefix does not matter.
  bool NoneMatchNames(const std::string& header, const std::string& tag)
  {
    size_t start = 0;
    while (start <= header.size())
    {
      size_t end = header.find(',', start);
      if (end == std::string::npos)
      {
        end = header.size();
      }
      std::string candidate = Trim(header.substr(start, end - start));
      if (candidate.compare(0, 2, "W/") == 0)
      {
        candidate.erase(0, 2);
      }
      if (candidate == "*" || candidate == tag)
      {
        return true;
      }
      start = end + 1;
    }
    return false;
  }

  void Cut(const HttpRequest& request, HttpAnswer& answer)
  {
    const size_t size = static_cast<size_t>(answer.GetSize());
    const ByteRange range = ParseByteRange(request.range, size);
    if (range.kind == ByteRange::Kind::Part)
    {
      answer.status = 206;
      // The body is left whole; offset and length mark the slice to send. 200-299 of 1000 bytes
      // gives offset 200 and length 100.
      answer.offset = range.first;
      answer.length = range.last - range.first + 1;
      answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                     std::to_string(range.last) + "/" +
                                                     std::to_string(size));
    }
    else if (range.kind == ByteRange::Kind::Unsatisfiable)
    {
      // Assigning replaces the whole answer, the ETag and Last-Modified headers included, so
      // Content-Range has to be added afterwards.
      answer = TextAnswer(416, "The range " + request.range + " is outside the " +
                                 std::to_string(size) + " bytes of the answer");
      answer.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    }
  }
}

std::string EntityTagOfVersion(std::initializer_list<uint64_t> fields)
{
  std::string tag = "\"";
  for (const uint64_t field : fields)
  {
    // The opening quote is the first character, so a longer tag means a field came before: {10,
    // 255} gives "a-ff".
    tag += (tag.size() > 1 ? "-" : "") + Hex(field);
  }
  return tag + "\"";
}

std::string EntityTagOfBody(const std::string& body)
{
  // std::hash is promised stable only within one run, so tags may change with a restart and
  // clients then receive the body again. The size separates colliding hashes of unequal length.
  return EntityTagOfVersion({std::hash<std::string>()(body), body.size()});
}

void ApplyConditions(const HttpRequest& request, HttpAnswer& answer)
{
  const bool get = request.method == "GET" || request.method == "HEAD";
  if (answer.status != 200 || !get)
  {
    return;
  }
  // A body read as it is sent has no hash; its route names its version.
  if (answer.entityTag.empty() && !answer.source)
  {
    answer.entityTag = EntityTagOfBody(answer.body);
  }
  const std::string lastModified = answer.modifiedSeconds > 0 ? HttpDate(answer.modifiedSeconds) : "";
  if (!answer.entityTag.empty())
  {
    answer.headers.emplace_back("ETag", answer.entityTag);
  }
  if (!lastModified.empty())
  {
    answer.headers.emplace_back("Last-Modified", lastModified);
  }
  // Tested after both headers are added, so that the 304 carries them too.
  if (!request.ifNoneMatch.empty() && NoneMatchNames(request.ifNoneMatch, answer.entityTag))
  {
    answer.status = 304;
    answer.body.clear();
    answer.source.reset();
    answer.mimeType.clear();
    return;
  }
  answer.headers.emplace_back("Accept-Ranges", "bytes");
  // If-Range compares strongly: this very tag, or this very date.
  const std::string ifRange = Trim(request.ifRange);
  const bool sameVersion = ifRange.empty() || (!answer.entityTag.empty() && ifRange == answer.entityTag) ||
                           (!lastModified.empty() && ifRange == lastModified);
  // An If-Range that no longer matches leaves the full 200 in place, which keeps a client from
  // joining parts of two versions.
  if (!request.range.empty() && sameVersion)
  {
    Cut(request, answer);
  }
}
