// Splits the query of a request target into its arguments, in their order,
// duplicates kept, each name and value percent-decoded ('+' is a blank).
#pragma once

#include <string>
#include <utility>
#include <vector>

using QueryArguments = std::vector<std::pair<std::string, std::string>>;

// target is the raw request target, e.g. "/wado?a=1&b=%20". An argument
// without '=' has an empty value; empty pieces ("a=1&&b=2") are no argument.
QueryArguments ParseQueryArguments(const std::string& target);
