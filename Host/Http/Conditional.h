// Validators and the requests that depend on them: an ETag (and, for a
// file, Last-Modified) on every 200 answer to GET or HEAD; 412 when If-Match
// names none of its tags, or, failing an If-Match, when If-Unmodified-Since
// is older than its Last-Modified; 304 for a matching If-None-Match; and a
// byte range only while If-Range names this version's very tag, so that two
// versions are never spliced into one download.
#pragma once

#include "Http/HttpMessage.h"

#include <cstdint>
#include <initializer_list>
#include <string>

// A strong tag from what tells one version of a resource from another.
std::string EntityTagOfVersion(std::initializer_list<uint64_t> fields);

// A strong tag from the bytes themselves, for answers made afresh.
std::string EntityTagOfBody(const std::string& body);

// Seconds since 1970 of an HTTP date (IMF-fixdate, or the obsolete RFC 850
// and asctime forms), or false when text is none of them.
bool ParseHttpDate(const std::string& text, int64_t& seconds);

// Whether a request other than GET or HEAD must be refused before its route
// runs. The host gives no entity tag to what such a method acts on, so an
// If-Match other than "*" can never hold, and the method must not be done.
bool FailsBeforeMethod(const HttpRequest& request);

// The answer to a request whose precondition does not hold.
HttpAnswer PreconditionFailed();

// Turns the router's answer into what the request asked for.
void ApplyConditions(const HttpRequest& request, HttpAnswer& answer);
