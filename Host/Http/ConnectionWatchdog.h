// Watches connections by the kernel's byte counts, where the HTTP library
// counts only silence on its own reads and writes:
// - a request whose headers are not all in some time after its first byte
//   came is closed, so a client sending a byte every few seconds cannot hold
//   its connection, and its place under the connection limits, for ever;
// - an answer is cut only when the client has taken none of it for the idle
//   time and has used up what it took before at the minimum rate. The
//   library's own timer counts the time its socket is not writable, which
//   the kernel reports only after much of the send buffer has drained; and a
//   slow reader's receive window opens only once a good part of its buffer
//   is free (64 KiB, a segment, on loopback), so a reader taking 1 kB/s
//   acknowledges nothing for a minute at a time.
#pragma once

#include <microhttpd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>

class ConnectionWatchdog
{
public:
  ConnectionWatchdog(std::chrono::seconds headerTimeout, std::chrono::seconds idleTimeout);
  ~ConnectionWatchdog();

  ConnectionWatchdog(const ConnectionWatchdog&) = delete;
  ConnectionWatchdog& operator=(const ConnectionWatchdog&) = delete;

  // The connection waits for a request: it is new, or its last one is done.
  void AwaitRequest(MHD_Connection* connection);
  // An answer was queued on it, with the library's own timer off.
  void AwaitProgress(MHD_Connection* connection);
  // Its request headers are all in, or the library is about to close its
  // socket.
  void Unwatch(MHD_Connection* connection);

private:
  struct Watched
  {
    int descriptor = -1;
    bool answering = false;
    uint64_t count = 0;    // bytes received (request) or acknowledged (answer) so far
    bool started = false;  // a byte of the request has come
    std::chrono::steady_clock::time_point since;  // first byte, or last progress
    uint64_t credit = 0;  // bytes taken and not yet used up at the minimum rate
    std::chrono::steady_clock::time_point looked;  // when credit was last used up
  };

  void Watch(MHD_Connection* connection, bool answering);
  void Look();

  const std::chrono::seconds headerTimeout_;
  const std::chrono::seconds idleTimeout_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::unordered_map<MHD_Connection*, Watched> watched_;
  std::thread thread_;
};
