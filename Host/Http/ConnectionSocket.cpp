#include "Http/ConnectionSocket.h"

#include <poll.h>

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
  watched.events = POLLRDHUP;
  if (watched.fd < 0 || ::poll(&watched, 1, 0) != 1)
  {
    return false;
  }
  return (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}
