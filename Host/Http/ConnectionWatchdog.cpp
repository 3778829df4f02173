#include "Http/ConnectionWatchdog.h"

#include <algorithm>
#include <cstddef>
#include <netinet/in.h>
#include <linux/tcp.h>  // the kernel's tcp_info, with the byte counts
#include <sys/socket.h>

namespace
{
  // How often the watched connections are looked at: the timeouts are kept
  // to within this.
  const std::chrono::milliseconds tick(250);

  // The rate at or above which a reader keeps its answer, in bytes a
  // second, and the most it can have in hand: what it took, less this rate
  // for the time since, is waited for besides the idle time.
  const uint64_t minimumReadRate = 1000;
  const uint64_t mostReadCredit = 1024 * 1024;

  bool ByteCount(int descriptor, bool acknowledged, uint64_t& count)
  {
    tcp_info info{};
    socklen_t size = sizeof(info);
    if (::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_received) + sizeof(info.tcpi_bytes_received))
    {
      return false;
    }
    count = acknowledged ? info.tcpi_bytes_acked : info.tcpi_bytes_received;
    return true;
  }
}

ConnectionWatchdog::ConnectionWatchdog(std::chrono::seconds headerTimeout, std::chrono::seconds idleTimeout)
  : headerTimeout_(headerTimeout), idleTimeout_(idleTimeout)
{
  thread_ = std::thread([this] { Look(); });
}

ConnectionWatchdog::~ConnectionWatchdog()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ConnectionWatchdog::AwaitRequest(MHD_Connection* connection)
{
  Watch(connection, false);
}

void ConnectionWatchdog::AwaitProgress(MHD_Connection* connection)
{
  Watch(connection, true);
}

void ConnectionWatchdog::Watch(MHD_Connection* connection, bool answering)
{
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (info == nullptr)
  {
    return;
  }
  Watched watched;
  watched.descriptor = info->connect_fd;
  watched.answering = answering;
  watched.since = std::chrono::steady_clock::now();
  watched.looked = watched.since;
  if (!ByteCount(watched.descriptor, answering, watched.count))
  {
    return;  // not TCP: nothing to watch by
  }
  std::lock_guard<std::mutex> lock(mutex_);
  watched_[connection] = watched;
}

void ConnectionWatchdog::Unwatch(MHD_Connection* connection)
{
  std::lock_guard<std::mutex> lock(mutex_);
  watched_.erase(connection);
}

void ConnectionWatchdog::Look()
{
  std::unique_lock<std::mutex> lock(mutex_);
  while (!changed_.wait_for(lock, tick, [this] { return stopping_; }))
  {
    const auto now = std::chrono::steady_clock::now();
    for (auto entry = watched_.begin(); entry != watched_.end();)
    {
      Watched& watched = entry->second;
      uint64_t count = 0;
      const bool moved = ByteCount(watched.descriptor, watched.answering, count) && count > watched.count;
      bool overdue = false;
      if (watched.answering)
      {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - watched.looked).count();
        const uint64_t used = static_cast<uint64_t>(elapsed) * minimumReadRate / 1000;
        watched.credit = watched.credit > used ? watched.credit - used : 0;
        watched.looked = now;
        if (moved)
        {
          watched.credit = std::min(mostReadCredit, watched.credit + (count - watched.count));
          watched.count = count;
          watched.since = now;
        }
        overdue = watched.credit == 0 && now - watched.since >= idleTimeout_;
      }
      else
      {
        if (moved && !watched.started)
        {
          watched.started = true;
          watched.since = now;
        }
        overdue = watched.started && now - watched.since >= headerTimeout_;
      }
      // The socket stays open while its entry exists (Unwatch comes first),
      // so the descriptor names this connection still. Shut down, it reads
      // as closed to the library, which then closes it.
      if (overdue)
      {
        ::shutdown(watched.descriptor, SHUT_RDWR);
        entry = watched_.erase(entry);
      }
      else
      {
        ++entry;
      }
    }
  }
}
