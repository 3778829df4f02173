// The server's life: the library started on the bound socket, served until
// a stop, and stopped once the answers under way are sent.
#include "Http/HttpServer.h"

#include "Log/HostLog.h"

#include <algorithm>
#include <chrono>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
  // Everything one connection may hold of a request at once: its request
  // line and headers must fit, or the library answers 431 (414 for a line).
  const size_t connectionMemory = 64u * 1024u;
  const unsigned maximumConnections = 8192;
  const unsigned eventLoops = 4;
  // Connections one event loop may accept before the others have counted
  // them; ConnectionLimit() leaves descriptors for these.
  const unsigned acceptSlack = 64;
  // How long a stop waits for answers still being sent.
  const std::chrono::seconds stopGrace(30);

  // Each connection takes a descriptor, and the store reads need some too.
  unsigned ConnectionLimit()
  {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    {
      return maximumConnections;
    }
    const rlim_t spare = 256;
    return limit.rlim_cur <= 2 * spare
             ? static_cast<unsigned>(limit.rlim_cur / 2)
             : static_cast<unsigned>(std::min<rlim_t>(maximumConnections, limit.rlim_cur - spare));
  }

  // Closes the listening socket under the library, which keeps its number
  // and closes that at its own stop: an unbound socket takes the number in
  // the same step. The library's MHD_quiesce_daemon would do this, but in
  // this version it can abort the process when an event loop has just taken
  // the socket out of its epoll set itself.
  void StopListening(int descriptor, bool ipv6)
  {
    const int placeholder = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (placeholder >= 0)
    {
      ::dup2(placeholder, descriptor);
      ::close(placeholder);
    }
  }
}

HttpServer::HttpServer(RequestHandler& handler, unsigned threads, CrossOrigin crossOrigin,
                       std::chrono::seconds headerTimeout, std::chrono::seconds idleTimeout)
  : handler_(handler), crossOrigin_(std::move(crossOrigin)), threads_(threads), headerTimeout_(headerTimeout),
    idleTimeout_(idleTimeout)
{
}

HttpServer::~HttpServer()
{
  if (daemon_ != nullptr)
  {
    MHD_stop_daemon(daemon_);
  }
}

bool HttpServer::Bind(const std::string& address, int port, std::string& error)
{
  return socket_.Open(address, port, error);
}

void HttpServer::Stop()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

bool HttpServer::Serve()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
    {
      return true;
    }
  }
  workers_ = std::make_unique<WorkerPool>(threads_);
  quickWorkers_ = std::make_unique<WorkerPool>(threads_);
  watchdog_ = std::make_unique<ConnectionWatchdog>(headerTimeout_, idleTimeout_);

  const unsigned connections = ConnectionLimit();
  // One address may take half of them, so another client still gets in.
  places_ = std::make_unique<ConnectionPlaces>(connections, std::max(1u, connections / 2));
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
  if (socket_.IsIpv6())
  {
    flags |= MHD_USE_IPv6;
  }
  daemon_ = MHD_start_daemon(
    flags, 0, &HttpServer::OnAccept, this, &HttpServer::OnRequest, this,
    MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(socket_.GetDescriptor()),
    MHD_OPTION_THREAD_POOL_SIZE, std::max(1u, std::min(threads_, eventLoops)),
    MHD_OPTION_CONNECTION_MEMORY_LIMIT, connectionMemory,
    MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(idleTimeout_.count()),
    // At its own limit the library stops accepting and leaves connections
    // waiting in the kernel's queue; the host's limits, a little lower,
    // close them at once instead, or make room for them. The library's
    // per-address limit would close them before the host could.
    MHD_OPTION_CONNECTION_LIMIT, connections + acceptSlack,
    MHD_OPTION_URI_LOG_CALLBACK, &HttpServer::OnRequestLine, this,
    MHD_OPTION_NOTIFY_COMPLETED, &HttpServer::OnCompleted, this,
    MHD_OPTION_NOTIFY_CONNECTION, &HttpServer::OnConnection, this,
    MHD_OPTION_END);
  if (daemon_ == nullptr)
  {
    LogHostError("Cannot serve HTTP on port " + std::to_string(GetPort()) +
                 ": the HTTP library did not start");
    return false;
  }
  listening_ = socket_.GetDescriptor();
  socket_.Release();

  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stopping_.load(); });
  lock.unlock();

  // No new connection from here: closing the socket refuses them at once
  // instead of leaving them in the kernel's queue. A request on an open
  // connection is answered 503, and its connection closed.
  StopListening(listening_, socket_.IsIpv6());
  lock.lock();
  changed_.wait_for(lock, stopGrace, [this] { return open_ == 0; });
  // A suspended connection must be resumed before the library goes.
  changed_.wait(lock, [this] { return inWorkers_ == 0; });
  lock.unlock();

  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  workers_.reset();
  quickWorkers_.reset();
  watchdog_.reset();
  places_.reset();
  return true;
}
