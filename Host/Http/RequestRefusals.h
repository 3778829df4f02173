// What the server refuses before any route sees the request: a target no
// route may take, a method it does not serve, a preflight it grants or not.
#pragma once

#include "Http/CrossOrigin.h"
#include "Http/HttpMessage.h"

#include <cstddef>
#include <string>

// Each query argument takes a record of the connection's memory; past
// about 900 the library can neither keep them nor answer.
const size_t maximumQueryArguments = 256;

// Whether the request target's query holds maximumQueryArguments or more.
bool HasTooManyArguments(const std::string& target);

// True with the refusal, or the granted preflight, in answer. preflightMethod
// is the request's Access-Control-Request-Method.
bool RefuseAtOnce(const HttpRequest& request, const std::string& preflightMethod,
                  const CrossOrigin& crossOrigin, HttpAnswer& answer);
