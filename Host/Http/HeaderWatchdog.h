// Closes a connection whose request headers are not all in some time after
// the first byte of the request came. The HTTP library counts only silence,
// so a client sending a byte every few seconds would hold its connection,
// and its place under the connection limits, for ever.
#pragma once

#include <microhttpd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>

class HeaderWatchdog
{
public:
  explicit HeaderWatchdog(std::chrono::seconds timeout);
  ~HeaderWatchdog();

  HeaderWatchdog(const HeaderWatchdog&) = delete;
  HeaderWatchdog& operator=(const HeaderWatchdog&) = delete;

  // The connection waits for a request: it is new, or its last one is done.
  void AwaitRequest(MHD_Connection* connection);
  // Its request headers are all in, or the library is about to close its
  // socket.
  void Unwatch(MHD_Connection* connection);

private:
  struct Waiting
  {
    int descriptor = -1;
    uint64_t receivedBefore = 0;  // bytes the socket had taken when the wait began
    bool started = false;         // a byte of the request has come
    std::chrono::steady_clock::time_point startedAt;
  };

  void Watch();

  const std::chrono::seconds timeout_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::unordered_map<MHD_Connection*, Waiting> waiting_;
  std::thread thread_;
};
