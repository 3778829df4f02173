// Which other origins' pages may read the host's answers (--allow-origin),
// and the headers that tell a browser so.
#include "Http/CrossOrigin.h"

#include <algorithm>

bool CrossOrigin::Allows(const std::string& origin) const
{
  return !origin.empty() && std::any_of(allowed_.begin(), allowed_.end(), [&](const std::string& entry)
                                        { return entry == "*" || entry == origin; });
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
    headers.emplace_back("Access-Control-Expose-Headers", "Content-Length, Content-Range");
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
  headers.emplace_back("Access-Control-Allow-Headers", "Authorization, Range");
  headers.emplace_back("Access-Control-Max-Age", "600");
  return true;
}
