// What the host does on a connection's own socket, beneath the HTTP
// library, where the library offers no means of its own.
#pragma once

#include <microhttpd.h>

// True when the client has closed its side or the connection broke: an
// answer made now would reach nobody.
bool ClientHasLeft(MHD_Connection* connection);
