// What the host does on a connection's own socket, beneath the HTTP
// library, where the library offers no means of its own.
#pragma once

#include <microhttpd.h>

#include <string>

// True when the client has closed its side or the connection broke: an
// answer made now would reach nobody.
bool ClientHasLeft(MHD_Connection* connection);

// Bounds what the kernel queues for the client. Left to grow, a loopback
// socket's buffer reaches megabytes and turns writable only once half of it
// has drained: a slow reader then looks silent for longer than the idle
// timeout while it still reads.
void CapSendBuffer(MHD_Connection* connection);

// Answers a one-line refusal straight on the socket and ends the
// connection, for a request the library would hold without an answer. Only
// while the library writes nothing of its own on the connection, as before
// it has read a request's headers.
void RefuseOnSocket(MHD_Connection* connection, unsigned status, const char* reason,
                    const std::string& line);

// Ends the connection without an answer; the library then closes it.
void EndConnection(MHD_Connection* connection);
