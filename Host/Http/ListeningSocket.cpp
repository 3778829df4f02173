// The host's listening socket, bound before the plugins load so that a port
// in use is reported at once, and handed to the HTTP library to serve.
#include "Http/ListeningSocket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
  const int backlog = 1024;

  int PortOf(int descriptor)
  {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
      return -1;
    }
    if (address.ss_family == AF_INET6)
    {
      return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  }
}

ListeningSocket::~ListeningSocket()
{
  if (descriptor_ >= 0)
  {
    ::close(descriptor_);
  }
}

bool ListeningSocket::Open(const std::string& address, int port, std::string& error)
{
  error = "Cannot listen on " + address + " port " + std::to_string(port) +
          ": the port is in use or the address is not available";

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
  {
    return false;
  }
  for (const addrinfo* candidate = found; candidate != nullptr; candidate = candidate->ai_next)
  {
    const int descriptor = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC,
                                    candidate->ai_protocol);
    if (descriptor < 0)
    {
      continue;
    }
    // Only SO_REUSEADDR: SO_REUSEPORT would let a second host share a port
    // in use instead of refusing it.
    int yes = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    if (::bind(descriptor, candidate->ai_addr, candidate->ai_addrlen) == 0 &&
        ::listen(descriptor, backlog) == 0 && (port_ = PortOf(descriptor)) >= 0)
    {
      descriptor_ = descriptor;
      ipv6_ = candidate->ai_family == AF_INET6;
      break;
    }
    ::close(descriptor);
  }
  ::freeaddrinfo(found);
  return descriptor_ >= 0;
}
