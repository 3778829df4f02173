// What answers the requests the server lets through: the server is the
// transport and knows no route, so the routes above it implement this.
#pragma once

#include "Http/HttpMessage.h"

class RequestHandler
{
public:
  virtual ~RequestHandler() = default;

  // Safe from several threads at once. Never throws: a failure is answered
  // as an HTTP refusal.
  virtual HttpAnswer Route(const HttpRequest& request) = 0;

  // Whether a request may take long, so it is served apart from the quick
  // ones and they never wait behind it.
  virtual bool MayTakeLong(const HttpRequest& request) const = 0;
};
