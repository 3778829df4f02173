// Turns SIGINT and SIGTERM into an orderly stop: a dedicated thread waits for
// them with sigwait, so no work happens inside a signal handler.
#include "Process/SignalWatcher.h"

#include "Log/HostLog.h"

#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace
{
  // SIGUSR1 only wakes the watcher up when it is destroyed.
  sigset_t WatchedSignals()
  {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    return signals;
  }
}

void SignalWatcher::BlockSignals()
{
  const sigset_t signals = WatchedSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

SignalWatcher::SignalWatcher(std::function<void()> action) : action_(std::move(action))
{
  thread_ = std::thread([this] { Watch(); });
}

SignalWatcher::~SignalWatcher()
{
  quitting_ = true;
  pthread_kill(thread_.native_handle(), SIGUSR1);
  thread_.join();
}

void SignalWatcher::SetAction(std::function<void()> action)
{
  std::lock_guard<std::mutex> lock(mutex_);
  action_ = std::move(action);
}

void SignalWatcher::Watch()
{
  const sigset_t signals = WatchedSignals();
  for (;;)
  {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0)
    {
      continue;
    }
    if (signal == SIGUSR1)
    {
      if (quitting_)
      {
        return;
      }
      continue;
    }

    const char* name = signal == SIGINT ? "SIGINT" : "SIGTERM";
    if (stopRequested_.exchange(true))
    {
      LogHostWarning(std::string("Stopping at once on a second ") + name);
      _exit(1);
    }
    LogHostInfo(std::string("Stopping on ") + name);
    // Held while the action runs, so that SetAction() cannot pull away what
    // the action refers to in the meantime.
    std::lock_guard<std::mutex> lock(mutex_);
    if (action_)
    {
      action_();
    }
  }
}
