/*
 * Bounds how long and how many connections can occupy the host. A DeadlineStream fixes the request
 * deadline when built and the answer deadline at its first write; reads from the socket and writes
 * to it first wait in WaitFor. BoundedTaskQueue counts running and waiting tasks together and runs
 * any excess on the calling thread, with a thread-local flag raised that the task can query.
 * Nothing resets a deadline, so a stream suits a single request.
 */
#include "ConnectionLimits.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace
{
  thread_local bool turnedAway = false;

  // An address of another family leaves ip empty and port as the caller set it, which is why both
  // callers zero the port first.
  void Describe(const sockaddr_storage& address, std::string& ip, int& port)
  {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET)
    {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
      inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text));
      port = ntohs(v4->sin_port);
    }
    else if (address.ss_family == AF_INET6)
    {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
      inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text));
      port = ntohs(v6->sin6_port);
    }
    ip = text;
  }
}

DeadlineStream::DeadlineStream(socket_t socket, int readTimeoutSeconds, int writeTimeoutSeconds)
  : socket_(socket),
    readTimeoutSeconds_(readTimeoutSeconds),
    writeTimeoutSeconds_(writeTimeoutSeconds),
    requestDeadline_(Clock::now() + std::chrono::seconds(requestArrivalSeconds)),
    answerDeadline_(Clock::time_point::max())
{
}

bool DeadlineStream::WaitFor(short events, int timeoutSeconds, Clock::time_point deadline) const
{
  const auto now = Clock::now();
  if (now >= deadline)
  {
    return false;
  }
  // With 3 s left and a timeout of 5 s the wait is 3000 ms. Before the first write the answer
  // deadline is time_point::max, so the cap applies, which also keeps the value within poll's int.
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
  if (wait > timeoutSeconds * 1000LL)
  {
    wait = timeoutSeconds * 1000LL;
  }
  pollfd entry{socket_, events, 0};
  int ready;
  do
  {
    ready = ::poll(&entry, 1, static_cast<int>(wait));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

bool DeadlineStream::is_readable() const
{
  if (bufferStart_ < bufferEnd_)
  {
    return true;
  }
  if (WaitFor(POLLIN, readTimeoutSeconds_, requestDeadline_))
  {
    return true;
  }
  // Tells a missed request deadline from plain silence: a per-call timeout that ends earlier
  // returns false without setting the flag.
  if (Clock::now() >= requestDeadline_)
  {
    requestTimedOut_ = true;
  }
  return false;
}

bool DeadlineStream::is_writable() const
{
  return WaitFor(POLLOUT, writeTimeoutSeconds_, answerDeadline_);
}

ssize_t DeadlineStream::read(char* data, size_t size)
{
  // One recv fills the buffer and smaller reads drain it: after 300 bytes arrive, a read of 100
  // leaves 200 that need no system call. A closed peer gives 0, a timeout or error -1.
  if (bufferStart_ == bufferEnd_)
  {
    if (!is_readable())
    {
      return -1;
    }
    ssize_t received;
    do
    {
      received = ::recv(socket_, buffer_, sizeof(buffer_), 0);
    } while (received < 0 && errno == EINTR);
    if (received <= 0)
    {
      return received;
    }
    bufferStart_ = 0;
    bufferEnd_ = static_cast<size_t>(received);
  }
  const size_t count = std::min(size, bufferEnd_ - bufferStart_);
  std::memcpy(data, buffer_ + bufferStart_, count);
  bufferStart_ += count;
  return static_cast<ssize_t>(count);
}

ssize_t DeadlineStream::write(const char* data, size_t size)
{
  // The clock starts with the first write, so time spent preparing the answer does not count
  // against its delivery.
  if (!answerStarted_)
  {
    answerStarted_ = true;
    answerDeadline_ = Clock::now() + std::chrono::seconds(answerDeliverySeconds);
  }
  if (!is_writable())
  {
    return -1;
  }
  ssize_t sent;
  do
  {
    sent = ::send(socket_, data, size, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

void DeadlineStream::get_remote_ip_and_port(std::string& ip, int& port) const
{
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  port = 0;
  if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
  {
    Describe(address, ip, port);
  }
}

void DeadlineStream::get_local_ip_and_port(std::string& ip, int& port) const
{
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  port = 0;
  if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
  {
    Describe(address, ip, port);
  }
}

bool WaitForNextRequest(socket_t socket, int seconds, const std::atomic<socket_t>& listening)
{
  // Short slices, so that a stopping host does not wait out idle clients.
  for (int slice = 0; slice < seconds * 10; slice++)
  {
    if (listening == INVALID_SOCKET)
    {
      return false;
    }
    pollfd entry{socket, POLLIN, 0};
    const int ready = ::poll(&entry, 1, 100);
    // Also reached when the peer has closed; a read that follows then returns 0.
    if (ready > 0)
    {
      return true;
    }
    if (ready < 0 && errno != EINTR)
    {
      return false;
    }
  }
  return false;
}

void SendRawAnswer(socket_t socket, int status, const char* reason, const std::string& line)
{
  const std::string body = line + "\n";
  const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                             "\r\nContent-Type: text/plain\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  // A fresh socket's send buffer holds this at once; never wait for the peer.
  (void)::send(socket, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

BoundedTaskQueue::BoundedTaskQueue(size_t threads, size_t maximumWaiting)
  : pool_(threads), maximum_(threads + maximumWaiting)
{
}

void BoundedTaskQueue::enqueue(std::function<void()> task)
{
  // fetch_add gives the count before this task: with 8 threads and 16 waiting places, the 24th
  // sees 23 and is queued, while the 25th sees 24 and is turned away. That one is uncounted before
  // it runs, as it takes no place in the pool.
  if (pending_.fetch_add(1) >= maximum_)
  {
    pending_--;
    turnedAway = true;
    task();
    turnedAway = false;
    return;
  }
  pool_.enqueue([this, task = std::move(task)]
  {
    task();
    pending_--;
  });
}

void BoundedTaskQueue::shutdown()
{
  // Queued tasks reach pending_ through this, so the pool has to be shut down before the queue is
  // destroyed.
  pool_.shutdown();
}

bool BoundedTaskQueue::IsTurnedAway()
{
  return turnedAway;
}
