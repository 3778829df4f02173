#include "Http/ConnectionSocket.h"

#include <poll.h>
#include <sys/socket.h>

namespace
{
  // The kernel doubles it. Writable again after about a third has drained,
  // which a reader of 20 kB/s does in a few seconds.
  const int sendBufferBytes = 32 * 1024;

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
  watched.events = POLLRDHUP;
  if (watched.fd < 0 || ::poll(&watched, 1, 0) != 1)
  {
    return false;
  }
  return (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void CapSendBuffer(MHD_Connection* connection)
{
  const int descriptor = DescriptorOf(connection);
  if (descriptor >= 0)
  {
    // A socket left as it was still serves fast readers.
    ::setsockopt(descriptor, SOL_SOCKET, SO_SNDBUF, &sendBufferBytes, sizeof(sendBufferBytes));
  }
}
