/*
 * Tests a request's target, then its method, and stops at the first check that settles it, with
 * 400, 414, 204 for a granted preflight, 405 or 501. When none does, answer stays untouched. The
 * argument count is a separate test that RefuseAtOnce does not make.
 */
#include "Http/RequestRefusals.h"

#include <algorithm>

namespace
{
  const size_t maximumTargetSize = 8u * 1024u;

  bool HasControlCharacter(const std::string& text)
  {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and count as
    // control characters.
    return std::any_of(text.begin(), text.end(), [](char c)
                       { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  }
}

// Counts separators, not parsed arguments, so empty pieces count too: 255 '&' pass, 256 do not.
bool HasTooManyArguments(const std::string& target)
{
  const size_t query = target.find('?');
  return query != std::string::npos &&
         static_cast<size_t>(std::count(target.begin() + query, target.end(), '&')) >= maximumQueryArguments;
}

bool RefuseAtOnce(const HttpRequest& request, const std::string& preflightMethod,
                  const CrossOrigin& crossOrigin, HttpAnswer& answer)
{
  if (HasControlCharacter(request.target))
  {
    answer = TextAnswer(400, "The request target holds a control character");
    return true;
  }
  if (request.target.size() > maximumTargetSize)
  {
    answer = TextAnswer(414, "The URL is longer than 8 KiB");
    return true;
  }
  const std::string& method = request.method;
  if (method == "OPTIONS")
  {
    // Filled apart from answer, so a preflight that is not granted leaves no headers behind for
    // the 405 below.
    HeaderList headers;
    if (crossOrigin.AnswerPreflight(request.origin, preflightMethod, headers))
    {
      answer.status = 204;
      answer.headers = std::move(headers);
      return true;
    }
  }
  if (method == "OPTIONS")
  {
    answer = TextAnswer(405, "OPTIONS is served only as a granted preflight");
    answer.headers.emplace_back("Allow", "GET, HEAD, POST, PUT, DELETE");
    return true;
  }
  if (method != "GET" && method != "HEAD" && method != "POST" && method != "PUT" &&
      method != "DELETE")
  {
    answer = TextAnswer(501, "The method " + method + " is not implemented");
    return true;
  }
  return false;
}
