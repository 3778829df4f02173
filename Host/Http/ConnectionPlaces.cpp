#include "Http/ConnectionPlaces.h"

#include <cstddef>
#include <linux/tcp.h>  // the kernel's tcp_info, with the byte counts
#include <netinet/in.h>
#include <sys/ioctl.h>

namespace
{
  bool HasUnreadBytes(int descriptor)
  {
    int unread = 0;
    return ::ioctl(descriptor, FIONREAD, &unread) == 0 && unread > 0;
  }

  // Bytes the connection has received so far; false when it is not TCP.
  bool ReceivedBytes(int descriptor, uint64_t& count)
  {
    tcp_info info{};
    socklen_t size = sizeof(info);
    if (::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_received) + sizeof(info.tcpi_bytes_received))
    {
      return false;
    }
    count = info.tcpi_bytes_received;
    return true;
  }
}

ConnectionPlaces::ConnectionPlaces(unsigned limit, unsigned perAddress)
  : limit_(limit), perAddress_(perAddress)
{
}

std::string ConnectionPlaces::AddressKey(const sockaddr* address, socklen_t length)
{
  if (address == nullptr)
  {
    return std::string();
  }
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in)))
  {
    const auto& in = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    return std::string(reinterpret_cast<const char*>(&in), sizeof(in));
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6)))
  {
    const auto& in = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    return std::string(reinterpret_cast<const char*>(&in), sizeof(in));
  }
  return std::string();
}

bool ConnectionPlaces::Admit(const sockaddr* address, socklen_t length)
{
  const std::string key = AddressKey(address, length);
  std::lock_guard<std::mutex> lock(mutex_);
  const auto staying = stayingByAddress_.find(key);
  if (staying != stayingByAddress_.end() && staying->second >= perAddress_)
  {
    // A place of this address's own frees one of the whole as well.
    const auto candidates = waitingByAddress_.find(key);
    return candidates != waitingByAddress_.end() && Evict(candidates->second);
  }
  return staying_ < limit_ || Evict(waiting_);
}

bool ConnectionPlaces::Evict(std::set<Order>& candidates)
{
  // A silent one goes first; then one whose request is still arriving. One
  // whose request has come but is not read yet is passed over: a client
  // that reconnects fast must not push out a newcomer while the library has
  // yet to read or parse the newcomer's request.
  auto chosen = candidates.begin();
  while (chosen != candidates.end() && HasSpoken(places_.at(chosen->second)))
  {
    ++chosen;
  }
  if (chosen == candidates.end())
  {
    chosen = candidates.begin();
    while (chosen != candidates.end() && HasUnreadBytes(places_.at(chosen->second).descriptor))
    {
      ++chosen;
    }
  }
  if (chosen == candidates.end())
  {
    return false;
  }
  MHD_Connection* connection = chosen->second;
  Place& place = places_.at(connection);
  StopWaiting(connection, place);
  place.leaving = true;
  staying_--;
  stayingByAddress_.find(place.address)->second--;  // counted since Open
  // Its socket stays open until the library closes it (Close comes first),
  // so the descriptor names this connection still. Shut down, it reads as
  // closed to the library, which then closes it.
  ::shutdown(place.descriptor, SHUT_RDWR);
  return true;
}

void ConnectionPlaces::Open(MHD_Connection* connection)
{
  const MHD_ConnectionInfo* socket = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  const MHD_ConnectionInfo* client = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  const sockaddr* address = client == nullptr ? nullptr : client->client_addr;
  Open(connection, socket == nullptr ? -1 : socket->connect_fd, address,
       address == nullptr ? 0
       : address->sa_family == AF_INET6 ? static_cast<socklen_t>(sizeof(sockaddr_in6))
                                         : static_cast<socklen_t>(sizeof(sockaddr_in)));
}

void ConnectionPlaces::Open(MHD_Connection* connection, int descriptor, const sockaddr* address,
                            socklen_t length)
{
  Place place;
  place.descriptor = descriptor;
  place.address = AddressKey(address, length);
  place.waiting = place.descriptor >= 0;  // else nothing to shut down: never evicted
  if (place.waiting)
  {
    // Counted from nothing: a request that came before this call is a
    // request still.
    place.tcp = ReceivedBytes(place.descriptor, place.received);
    place.received = 0;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  place.since = ++clock_;
  unsigned& byAddress = stayingByAddress_[place.address];
  places_[connection] = place;
  byAddress++;
  staying_++;
  if (place.waiting)
  {
    waiting_.emplace(place.since, connection);
    waitingByAddress_[place.address].emplace(place.since, connection);
  }
}

void ConnectionPlaces::Close(MHD_Connection* connection)
{
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = places_.find(connection);
  if (found == places_.end())
  {
    return;
  }
  Place& place = found->second;
  StopWaiting(connection, place);
  const auto staying = stayingByAddress_.find(place.address);  // counted since Open
  if (!place.leaving)
  {
    staying_--;
    staying->second--;
  }
  if (staying->second == 0)
  {
    stayingByAddress_.erase(staying);
  }
  places_.erase(found);
}

void ConnectionPlaces::Busy(MHD_Connection* connection)
{
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = places_.find(connection);
  if (found != places_.end())
  {
    StopWaiting(connection, found->second);
  }
}

void ConnectionPlaces::Waiting(MHD_Connection* connection)
{
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = places_.find(connection);
  if (found == places_.end() || found->second.waiting || found->second.leaving ||
      found->second.descriptor < 0)
  {
    return;
  }
  Place& place = found->second;
  place.waiting = true;
  place.since = ++clock_;
  place.tcp = ReceivedBytes(place.descriptor, place.received);
  waiting_.emplace(place.since, connection);
  waitingByAddress_[place.address].emplace(place.since, connection);
}

bool ConnectionPlaces::HasSpoken(const Place& place)
{
  uint64_t received = 0;
  return place.tcp ? ReceivedBytes(place.descriptor, received) && received > place.received
                   : HasUnreadBytes(place.descriptor);
}

void ConnectionPlaces::StopWaiting(MHD_Connection* connection, Place& place)
{
  if (!place.waiting)
  {
    return;
  }
  place.waiting = false;
  const Order order(place.since, connection);
  waiting_.erase(order);
  const auto byAddress = waitingByAddress_.find(place.address);
  if (byAddress != waitingByAddress_.end())
  {
    byAddress->second.erase(order);
    if (byAddress->second.empty())
    {
      waitingByAddress_.erase(byAddress);
    }
  }
}
