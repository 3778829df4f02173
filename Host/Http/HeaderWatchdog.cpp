#include "Http/HeaderWatchdog.h"

#include <cstddef>
#include <netinet/in.h>
#include <linux/tcp.h>  // the kernel's tcp_info, with the byte counts
#include <sys/socket.h>

namespace
{
  // How often the waiting connections are looked at: the timeout is kept
  // to within this.
  const std::chrono::milliseconds tick(250);

  // The kernel's count of the bytes the socket has taken, so that the first
  // byte of a request shows without reading it.
  bool BytesReceived(int descriptor, uint64_t& received)
  {
    tcp_info info{};
    socklen_t size = sizeof(info);
    if (::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_received) + sizeof(info.tcpi_bytes_received))
    {
      return false;
    }
    received = info.tcpi_bytes_received;
    return true;
  }
}

HeaderWatchdog::HeaderWatchdog(std::chrono::seconds timeout) : timeout_(timeout)
{
  thread_ = std::thread([this] { Watch(); });
}

HeaderWatchdog::~HeaderWatchdog()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void HeaderWatchdog::AwaitRequest(MHD_Connection* connection)
{
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (info == nullptr)
  {
    return;
  }
  Waiting waiting;
  waiting.descriptor = info->connect_fd;
  if (!BytesReceived(waiting.descriptor, waiting.receivedBefore))
  {
    return;  // not TCP: nothing to watch by
  }
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_[connection] = waiting;
}

void HeaderWatchdog::Unwatch(MHD_Connection* connection)
{
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_.erase(connection);
}

void HeaderWatchdog::Watch()
{
  std::unique_lock<std::mutex> lock(mutex_);
  while (!changed_.wait_for(lock, tick, [this] { return stopping_; }))
  {
    const auto now = std::chrono::steady_clock::now();
    for (auto entry = waiting_.begin(); entry != waiting_.end();)
    {
      Waiting& waiting = entry->second;
      uint64_t received = 0;
      if (!waiting.started && BytesReceived(waiting.descriptor, received) &&
          received > waiting.receivedBefore)
      {
        waiting.started = true;
        waiting.startedAt = now;
      }
      // The socket stays open while its entry exists (Unwatch comes first),
      // so the descriptor names this connection still. Shut down, it reads
      // as closed to the library, which then closes it.
      if (waiting.started && now - waiting.startedAt >= timeout_)
      {
        ::shutdown(waiting.descriptor, SHUT_RDWR);
        entry = waiting_.erase(entry);
      }
      else
      {
        ++entry;
      }
    }
  }
}
