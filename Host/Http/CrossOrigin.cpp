// Which other origins' pages may read the host's answers (--allow-origin),
// and the headers that tell a browser so.
#include "Http/CrossOrigin.h"

#include <algorithm>
#include <cctype>

namespace
{
  // Scheme and host are case-insensitive in an origin, the port is digits:
  // "HTTP://LocalHost:8080" is "http://localhost:8080".
  std::string Normalised(std::string origin)
  {
    const size_t separator = origin.find("://");
    const size_t hostStart = separator == std::string::npos ? origin.size() : separator + 3;
    // An IPv6 host is bracketed; its port comes after the bracket.
    size_t hostEnd = hostStart;
    if (origin.compare(hostStart, 1, "[") == 0)
    {
      hostEnd = origin.find(']', hostStart);
    }
    hostEnd = origin.find(':', hostEnd);
    const size_t end = std::min(hostEnd, origin.size());
    std::transform(origin.begin(), origin.begin() + end, origin.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return origin;
  }
}

CrossOrigin::CrossOrigin(std::vector<std::string> allowed) : allowed_(std::move(allowed))
{
  for (std::string& entry : allowed_)
  {
    entry = Normalised(entry);
  }
}

bool CrossOrigin::Allows(const std::string& origin) const
{
  if (origin.empty())
  {
    return false;
  }
  const std::string normalised = Normalised(origin);
  return std::any_of(allowed_.begin(), allowed_.end(), [&](const std::string& entry)
                     { return entry == "*" || entry == normalised; });
}

HeaderList CrossOrigin::AnswerHeaders(const std::string& origin) const
{
  HeaderList headers;
  if (!IsEnabled())
  {
    return headers;
  }
  // The answer depends on Origin, so caches must not hand one origin's
  // answer to another.
  headers.emplace_back("Vary", "Origin");
  if (Allows(origin))
  {
    headers.emplace_back("Access-Control-Allow-Origin", origin);
    // ETag is what a page needs for If-Match and If-Range; Last-Modified
    // is readable without being named.
    headers.emplace_back("Access-Control-Expose-Headers", "Content-Length, Content-Range, ETag");
  }
  return headers;
}

bool CrossOrigin::AnswerPreflight(const std::string& origin, const std::string& requestedMethod,
                                  HeaderList& headers) const
{
  if (!Allows(origin) || (requestedMethod != "GET" && requestedMethod != "HEAD"))
  {
    return false;
  }
  headers.clear();
  headers.emplace_back("Access-Control-Allow-Methods", "GET, HEAD");
  // Range and the conditionals are read; the others are what viewers and
  // their HTTP libraries add, which the host reads nothing from, so allowing
  // them costs nothing. The four CORS-safelisted ones are listed too: a value
  // outside the safelist (OHIF's Accept, with its quotes) makes the browser
  // ask for them, and a refusal blocks the GET itself.
  headers.emplace_back("Access-Control-Allow-Headers",
                       "Accept, Accept-Language, Content-Language, Content-Type, "
                       "Authorization, Range, X-Requested-With, Cache-Control, Pragma, "
                       "If-Modified-Since, If-None-Match, If-Match, If-Unmodified-Since, If-Range");
  headers.emplace_back("Access-Control-Max-Age", "600");
  return true;
}
