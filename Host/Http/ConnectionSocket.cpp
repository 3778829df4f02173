#include "Http/ConnectionSocket.h"

#include <poll.h>
#include <sys/socket.h>

namespace
{
  int DescriptorOf(MHD_Connection* connection)
  {
    const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    return info == nullptr ? -1 : info->connect_fd;
  }
}

bool ClientHasLeft(MHD_Connection* connection)
{
  pollfd watched{};
  watched.fd = DescriptorOf(connection);
  watched.events = 0;  // hang-ups and errors are always reported
  if (watched.fd < 0 || ::poll(&watched, 1, 0) != 1)
  {
    return false;
  }
  // Only a reset, or both directions shut, says so: a client that has only
  // shut its sending side (as after its last request) still reads, and a
  // closed socket looks the same from here until something is sent to it.
  return (watched.revents & (POLLHUP | POLLERR)) != 0;
}

void RefuseOnSocket(MHD_Connection* connection, unsigned status, const char* reason,
                    const std::string& line)
{
  const int descriptor = DescriptorOf(connection);
  if (descriptor < 0)
  {
    return;
  }
  // The newline is added before Content-Length is taken: "Busy" counts as 5.
  const std::string body = line + "\n";
  const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                             "\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
  // Far smaller than any send buffer, and nothing else is queued: one call
  // writes it all.
  (void)::send(descriptor, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(descriptor, SHUT_RDWR);
}
