// The host's listening socket, bound before the plugins load so that a port
// in use is reported at once, and handed to the HTTP library to serve.
#pragma once

#include <string>

class ListeningSocket
{
public:
  ListeningSocket() = default;
  ~ListeningSocket();

  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;

  // port 0 picks a free port; GetPort() then tells which.
  bool Open(const std::string& address, int port, std::string& error);

  int GetDescriptor() const { return descriptor_; }
  int GetPort() const { return port_; }
  bool IsIpv6() const { return ipv6_; }

  // Once the library owns the socket, it closes it.
  void Release() { descriptor_ = -1; }

private:
  int descriptor_ = -1;
  int port_ = -1;
  bool ipv6_ = false;
};
