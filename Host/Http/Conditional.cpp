#include "Http/Conditional.h"

#include "Http/ByteRange.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <iomanip>
#include <locale>
#include <sstream>
#include <vector>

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

  // The members of an If-Match or If-None-Match list, each with its W/ if
  // weak; "*" stands alone. A member that is no entity tag ends the list:
  // what follows it cannot be told apart.
  std::vector<std::string> EntityTagList(const std::string& header)
  {
    std::vector<std::string> tags;
    size_t at = 0;
    for (;;)
    {
      at = header.find_first_not_of(" \t,", at);
      if (at == std::string::npos)
      {
        return tags;
      }
      if (header[at] == '*')
      {
        tags.emplace_back("*");
        at++;
        continue;
      }
      const size_t open = header.compare(at, 2, "W/") == 0 ? at + 2 : at;
      const size_t close = open < header.size() && header[open] == '"' ? header.find('"', open + 1)
                                                                       : std::string::npos;
      if (close == std::string::npos)
      {
        return tags;
      }
      tags.push_back(header.substr(at, close + 1 - at));
      at = close + 1;
    }
  }

  bool IsWeak(const std::string& tag)
  {
    return tag.compare(0, 2, "W/") == 0;
  }

  // If-Match compares strongly: a weak tag never matches.
  bool MatchNames(const std::string& header, const std::string& tag)
  {
    for (const std::string& candidate : EntityTagList(header))
    {
      if (candidate == "*" || (!IsWeak(candidate) && candidate == tag))
      {
        return true;
      }
    }
    return false;
  }

  // If-None-Match compares weakly: a W/ prefix does not matter.
  bool NoneMatchNames(const std::string& header, const std::string& tag)
  {
    for (const std::string& candidate : EntityTagList(header))
    {
      if (candidate == "*" || (IsWeak(candidate) ? candidate.substr(2) : candidate) == tag)
      {
        return true;
      }
    }
    return false;
  }

  // If-Match decides when it is sent; else If-Unmodified-Since, where the
  // answer has a date to compare (one that is no date is ignored).
  bool PreconditionsHold(const HttpRequest& request, const HttpAnswer& answer)
  {
    if (!Trim(request.ifMatch).empty())
    {
      return MatchNames(request.ifMatch, answer.entityTag);
    }
    int64_t since = 0;
    return answer.modifiedSeconds <= 0 || !ParseHttpDate(request.ifUnmodifiedSince, since) ||
           answer.modifiedSeconds <= since;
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

bool ParseHttpDate(const std::string& text, int64_t& seconds)
{
  static const char* const forms[] = {
    "%a, %d %b %Y %H:%M:%S GMT",  // IMF-fixdate
    "%A, %d-%b-%y %H:%M:%S GMT",  // RFC 850
    "%a %b %e %H:%M:%S %Y",       // asctime
  };
  // A text that ends early would pass for one whose end is left out: a
  // mark after both makes the form's last characters count.
  const std::string value = Trim(text) + '|';
  for (const char* form : forms)
  {
    std::istringstream stream(value);
    stream.imbue(std::locale::classic());  // English names, whatever the process's locale
    tm parts{};
    stream >> std::get_time(&parts, (std::string(form) + '|').c_str());
    if (!stream.fail() && stream.peek() == std::char_traits<char>::eof())
    {
      seconds = static_cast<int64_t>(timegm(&parts));
      return true;
    }
  }
  return false;
}

bool FailsBeforeMethod(const HttpRequest& request)
{
  const bool get = request.method == "GET" || request.method == "HEAD";
  if (get || Trim(request.ifMatch).empty())
  {
    return false;
  }
  const std::vector<std::string> tags = EntityTagList(request.ifMatch);
  return std::find(tags.begin(), tags.end(), "*") == tags.end();
}

HttpAnswer PreconditionFailed()
{
  return TextAnswer(412, "The precondition of the request does not hold for this resource");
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
  if (!PreconditionsHold(request, answer))
  {
    answer = PreconditionFailed();
    return;
  }
  if (!request.ifNoneMatch.empty() && NoneMatchNames(request.ifNoneMatch, answer.entityTag))
  {
    answer.status = 304;
    answer.body.clear();
    answer.source.reset();
    answer.mimeType.clear();
    return;
  }
  answer.headers.emplace_back("Accept-Ranges", "bytes");
  // If-Range compares strongly, and only this very tag is strong. A date
  // never proves the version: a file may be rewritten within its second,
  // or its modification time set back, and keep the date a client holds.
  const std::string ifRange = Trim(request.ifRange);
  const bool sameVersion = ifRange.empty() || (!answer.entityTag.empty() && ifRange == answer.entityTag);
  if (!request.range.empty() && sameVersion)
  {
    Cut(request, answer);
  }
}
