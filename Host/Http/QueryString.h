// Splits the query of a request target into its arguments, in their order,
// duplicates kept, each name and value percent-decoded ('+' is a blank).
#pragma once

#include <string>
#include <utility>
#include <vector>

using QueryArguments = std::vector<std::pair<std::string, std::string>>;

// target is the raw request target, e.g. "/wado?a=1&b=%20". An argument
// without '=' has an empty value; empty pieces ("a=1&&b=2") are no argument.
// Returns false with a one-line reason when a '%' is not followed by two hex
// digits, or when a name or value would decode to a NUL byte: plugins get
// C strings, in which a NUL would silently cut the value short.
bool ParseQueryArguments(const std::string& target, QueryArguments& arguments, std::string& error);

enum class PathDecoding
{
  Decoded,
  Malformed,     // a malformed escape or a NUL byte, as above: 400
  EncodedSlash   // "%2F" in a segment, which would read as two: names no resource, 404
};

// The path of a request target (before any '?' or '#'), percent-decoded;
// '+' stays '+'. Anything but Decoded comes with a one-line reason in error.
PathDecoding DecodeTargetPath(const std::string& target, std::string& path, std::string& error);
