// The host's own limits on connections: how many may be open at once, and
// how many of them from one address. When a new connection finds no place,
// the connection that has waited longest for a request gives up its own
// (a silent one before one whose request is still arriving; one whose
// request is in its socket, not yet read, is passed over), so
// silent or trickling sockets cannot keep out a client that sends its
// request at once. Only when every place has a request under way is the new
// connection refused.
#pragma once

#include <microhttpd.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/socket.h>
#include <unordered_map>
#include <utility>

class ConnectionPlaces
{
public:
  ConnectionPlaces(unsigned limit, unsigned perAddress);

  // On accepting: true when the connection may be served, after closing
  // the longest-waiting one if the places are taken.
  bool Admit(const sockaddr* address, socklen_t length);

  // The library's connection notifications. The descriptor is the
  // connection's socket, open until Close; -1 for one never to be evicted.
  void Open(MHD_Connection* connection);
  void Open(MHD_Connection* connection, int descriptor, const sockaddr* address, socklen_t length);
  void Close(MHD_Connection* connection);

  // A request's headers are all in; its answer has been sent.
  void Busy(MHD_Connection* connection);
  void Waiting(MHD_Connection* connection);

private:
  using Order = std::pair<uint64_t, MHD_Connection*>;  // when it began to wait

  struct Place
  {
    int descriptor = -1;
    std::string address;
    bool waiting = true;
    bool leaving = false;  // shut down for a newcomer, not yet closed
    uint64_t since = 0;
    bool tcp = false;       // received is the kernel's count
    uint64_t received = 0;  // bytes received when it began to wait
  };

  static std::string AddressKey(const sockaddr* address, socklen_t length);
  // Whether a byte has come since it began to wait.
  static bool HasSpoken(const Place& place);
  void StopWaiting(MHD_Connection* connection, Place& place);
  bool Evict(std::set<Order>& candidates);

  const unsigned limit_;
  const unsigned perAddress_;
  std::mutex mutex_;
  uint64_t clock_ = 0;
  unsigned staying_ = 0;  // open and not leaving
  std::unordered_map<MHD_Connection*, Place> places_;
  std::map<std::string, unsigned> stayingByAddress_;
  std::set<Order> waiting_;
  std::map<std::string, std::set<Order>> waitingByAddress_;
};
