// Validators and the requests that depend on them: an ETag (and, for a
// file, Last-Modified) on every 200 answer to GET or HEAD, 304 for a
// matching If-None-Match, and a byte range only while If-Range still names
// this version, so that two versions are never spliced into one download.
#pragma once

#include "Http/HttpMessage.h"

#include <cstdint>
#include <initializer_list>
#include <string>

// A strong tag from what tells one version of a resource from another.
std::string EntityTagOfVersion(std::initializer_list<uint64_t> fields);

// A strong tag from the bytes themselves, for answers made afresh.
std::string EntityTagOfBody(const std::string& body);

// Turns the router's answer into what the request asked for.
void ApplyConditions(const HttpRequest& request, HttpAnswer& answer);
