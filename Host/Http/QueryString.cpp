// Splits the query of a request target into its arguments, in their order,
// duplicates kept, each name and value percent-decoded ('+' is a blank).
//
// The HTTP library's own argument lists merge or drop what a query may hold
// (duplicates, escapes that decode to NUL), so both are done here.
#include "Http/QueryString.h"

#include <algorithm>

namespace
{
  int HexValue(char c)
  {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Works byte by byte, so a refusal can leave decoded half filled; callers must go by the result.
  bool Decode(const std::string& encoded, std::string& decoded, std::string& error,
              const char* what = "query", bool plusIsBlank = true)
  {
    decoded.clear();
    decoded.reserve(encoded.size());
    for (size_t i = 0; i < encoded.size(); i++)
    {
      const char c = encoded[i];
      if (c == '+' && plusIsBlank)
      {
        decoded += ' ';
        continue;
      }
      if (c == '\0')
      {
        error = std::string("The ") + what + " holds a NUL byte";
        return false;
      }
      if (c != '%')
      {
        decoded += c;
        continue;
      }
      // Both digits must lie inside the string: "%4" has size 2, so 0 + 2 >= 2 refuses it before
      // the missing digit is read.
      if (i + 2 >= encoded.size() || HexValue(encoded[i + 1]) < 0 || HexValue(encoded[i + 2]) < 0)
      {
        error = std::string("Malformed percent-encoding in the ") + what;
        return false;
      }
      // "%2B" gives 2 * 16 + 11 = 43, a '+'; it is appended as it is and does not become a blank.
      const char byte = static_cast<char>(HexValue(encoded[i + 1]) * 16 + HexValue(encoded[i + 2]));
      if (byte == '\0')
      {
        error = std::string("The ") + what + " holds an encoded NUL byte (%00)";
        return false;
      }
      decoded += byte;
      i += 2;
    }
    return true;
  }
}

bool ParseQueryArguments(const std::string& target, QueryArguments& arguments, std::string& error)
{
  arguments.clear();
  // A '?' inside the fragment starts no query.
  const size_t end = std::min(target.find('#'), target.size());
  const size_t question = target.find('?');
  if (question == std::string::npos || question > end)
  {
    return true;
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
      std::string name, value;
      if (!Decode(piece.substr(0, equals), name, error) ||
          !Decode(equals == std::string::npos ? std::string() : piece.substr(equals + 1), value, error))
      {
        arguments.clear();
        return false;
      }
      arguments.emplace_back(std::move(name), std::move(value));
    }
    start = ampersand + 1;
  }
  return true;
}

PathDecoding DecodeTargetPath(const std::string& target, std::string& path, std::string& error)
{
  // Segment by segment: a slash that comes out of an escape is in a name,
  // and no route may take it for a separator.
  path.clear();
  const std::string raw = target.substr(0, target.find_first_of("?#"));
  std::string segment;
  size_t start = 0;
  for (;;)
  {
    const size_t slash = std::min(raw.find('/', start), raw.size());
    if (!Decode(raw.substr(start, slash - start), segment, error, "path", false))
    {
      path.clear();
      return PathDecoding::Malformed;
    }
    if (segment.find('/') != std::string::npos)
    {
      path.clear();
      error = "A path segment holds an encoded slash (%2F), which names no resource";
      return PathDecoding::EncodedSlash;
    }
    path += segment;
    if (slash == raw.size())
    {
      return PathDecoding::Decoded;
    }
    path += '/';
    start = slash + 1;
  }
}
