// Which other origins' pages may read the host's answers (--allow-origin),
// and the headers that tell a browser so.
#pragma once

#include "Http/HttpMessage.h"

#include <string>
#include <utility>
#include <vector>

class CrossOrigin
{
public:
  // Each entry is an origin, scheme://host[:port], or "*" for any; scheme
  // and host match whatever their case.
  explicit CrossOrigin(std::vector<std::string> allowed);

  bool IsEnabled() const { return !allowed_.empty(); }

  // Headers for any answer to a request from origin ("" when it sent
  // none); errors carry them too, so a page can read why it was refused.
  HeaderList AnswerHeaders(const std::string& origin) const;

  // True for an OPTIONS preflight from a listed origin for GET or HEAD;
  // headers then holds what the 204 answer adds to AnswerHeaders().
  bool AnswerPreflight(const std::string& origin, const std::string& requestedMethod,
                       HeaderList& headers) const;

private:
  bool Allows(const std::string& origin) const;

  std::vector<std::string> allowed_;
};
