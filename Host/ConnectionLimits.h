// What one client can hold of the host: a request must arrive whole within
// a fixed time and an answer be taken within another, however slowly the
// bytes trickle; connections beyond what the workers can take soon are
// turned away at once instead of queueing without end.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

const int requestArrivalSeconds = 10;   // request line, headers and body
const int answerDeliverySeconds = 60;   // the whole answer
const size_t connectionsWaitingPerThread = 16;

// A socket stream whose reads and writes stop at a deadline for the request
// and one for the answer, beside the library's per-call timeouts.
class DeadlineStream : public httplib::Stream
{
public:
  DeadlineStream(socket_t socket, int readTimeoutSeconds, int writeTimeoutSeconds);

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* data, size_t size) override;
  ssize_t write(const char* data, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return socket_; }

  bool RequestTimedOut() const { return requestTimedOut_; }
  bool AnswerStarted() const { return answerStarted_; }

private:
  using Clock = std::chrono::steady_clock;

  bool WaitFor(short events, int timeoutSeconds, Clock::time_point deadline) const;

  socket_t socket_;
  int readTimeoutSeconds_;
  int writeTimeoutSeconds_;
  Clock::time_point requestDeadline_;
  Clock::time_point answerDeadline_;
  mutable bool requestTimedOut_ = false;
  bool answerStarted_ = false;
  char buffer_[4096];
  size_t bufferStart_ = 0;
  size_t bufferEnd_ = 0;
};

// Waits up to `seconds` for the next request's first byte; gives up early
// once the listening socket is closed.
bool WaitForNextRequest(socket_t socket, int seconds, const std::atomic<socket_t>& listening);

// Writes a short plain-text answer straight to the socket, for refusals
// made before or outside the library's request handling.
void SendRawAnswer(socket_t socket, int status, const char* reason, const std::string& line);

// The worker pool, bounded: a connection that would wait behind more than
// `maximumWaiting` others is run at once on the accepting thread with
// IsTurnedAway() true, to be answered 503 and closed.
class BoundedTaskQueue : public httplib::TaskQueue
{
public:
  BoundedTaskQueue(size_t threads, size_t maximumWaiting);

  void enqueue(std::function<void()> task) override;
  void shutdown() override;

  static bool IsTurnedAway();

private:
  httplib::ThreadPool pool_;
  size_t maximum_;
  std::atomic<size_t> pending_{0};
};
