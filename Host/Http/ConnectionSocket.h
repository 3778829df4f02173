// What the host does on a connection's own socket, beneath the HTTP
// library, where the library offers no means of its own.
#pragma once

#include <microhttpd.h>

#include <string>

// True when the connection was reset or is shut both ways: an answer made
// now would reach nobody.
bool ClientHasLeft(MHD_Connection* connection);

// Answers a one-line refusal straight on the socket and ends the
// connection, for a request the library would hold without an answer. Only
// while the library writes nothing of its own on the connection, as before
// it has read a request's headers.
void RefuseOnSocket(MHD_Connection* connection, unsigned status, const char* reason,
                    const std::string& line);
