// Turns SIGINT and SIGTERM into an orderly stop: a dedicated thread waits for
// them with sigwait, so no work happens inside a signal handler.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class SignalWatcher
{
public:
  // Blocks the signals in the calling thread and so in every thread started
  // after it. Call first thing in main, before any thread exists.
  static void BlockSignals();

  // action runs on the watcher's thread at the first signal. A second signal
  // ends the process at once, for a stop that hangs.
  explicit SignalWatcher(std::function<void()> action);
  ~SignalWatcher();

  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  void SetAction(std::function<void()> action);
  bool StopRequested() const { return stopRequested_; }

private:
  void Watch();

  std::mutex mutex_;
  std::function<void()> action_;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> quitting_{false};
  std::thread thread_;
};
