// One request's way through the server, from its request line to its
// answer sent: the record the library keeps for it between calls.
#pragma once

#include "Http/HttpServer.h"

#include <string>
#include <utility>

struct HttpServer::Exchange : HttpRequest
{
  enum class Phase
  {
    Headers,  // the first call: the headers are in
    Refused,  // answered without the plugin, sent on the next call
    Ready,    // the next call, with no body, dispatches
    Working,  // suspended while a worker makes the answer
    Done
  };

  explicit Exchange(std::string requestTarget) { target = std::move(requestTarget); }

  Phase phase = Phase::Headers;
  bool refusedOnSocket = false;
  bool counted = false;
  bool abandoned = false;  // the client left before its turn came
  HttpAnswer answer;
};
