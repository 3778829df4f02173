// What the HTTP library lets through in a request's framing and the host
// refuses: headers that two readers of the same bytes could take for
// different requests, and a body, which no route of the host reads.
#pragma once

#include "Http/HttpMessage.h"

#include <microhttpd.h>

// True with the refusal when the request must not be served; every such
// refusal closes the connection, since the bytes after it cannot be framed.
bool RefuseFraming(MHD_Connection* connection, const char* version, HttpAnswer& refusal);
