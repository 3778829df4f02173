// Splits the query of a request target into its arguments, in their order,
// duplicates kept, each name and value percent-decoded ('+' is a blank).
//
// The HTTP library's own parameter map sorts and merges arguments, so the
// raw target is split here and only the decoding is left to the library.
#include "QueryString.h"

#include <httplib.h>

QueryArguments ParseQueryArguments(const std::string& target)
{
  QueryArguments arguments;
  const size_t question = target.find('?');
  if (question == std::string::npos)
  {
    return arguments;
  }
  size_t end = target.find('#', question + 1);
  if (end == std::string::npos)
  {
    end = target.size();
  }

  size_t start = question + 1;
  while (start <= end)
  {
    size_t ampersand = target.find('&', start);
    if (ampersand == std::string::npos || ampersand > end)
    {
      ampersand = end;
    }
    if (ampersand > start)
    {
      const std::string piece = target.substr(start, ampersand - start);
      const size_t equals = piece.find('=');
      const std::string name = piece.substr(0, equals);
      const std::string value =
        equals == std::string::npos ? std::string() : piece.substr(equals + 1);
      arguments.emplace_back(httplib::detail::decode_url(name, true),
                             httplib::detail::decode_url(value, true));
    }
    start = ampersand + 1;
  }
  return arguments;
}
