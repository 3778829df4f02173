// The one thread that writes log lines to stderr. Callers only queue: a sink
// that is slow or never read (a pipe nobody drains) costs them nothing, and
// the lines that do not fit meanwhile are dropped and counted. Lines a write
// fails on (a file on a full disk) are counted too, and the count written
// ahead of the first lines the sink takes again.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

class LogWriter
{
public:
  // Longest line written, its newline included. No longer than PIPE_BUF, so
  // that a line goes to a pipe in one write once the pipe can take one.
  static constexpr size_t maximumLine = 4096;

  // The writer of this process, started at its first use.
  static LogWriter& Get();

  // Queues one whole line; drops it (and counts it) when the queue is full.
  // Never blocks on the sink.
  void Write(std::string line);

  // Waits until the queued lines are written, or timeoutMs passed.
  void Flush(int timeoutMs);

private:
  LogWriter() = default;
  void Run();
  // Queues the count of dropped lines, if any; called under the lock.
  void ReportDropped();
  // Writes one batch of whole lines, after what earlier failures left to say.
  void WriteBatch(const std::string& batch);
  // Writes text whole unless the sink fails; returns the bytes written, and
  // the failure's errno in error.
  static size_t WriteOut(const std::string& text, int& error);

  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable drained_;
  std::deque<std::string> lines_;
  size_t queuedBytes_ = 0;
  size_t dropped_ = 0;
  bool writing_ = false;
  // The writer thread's alone: lines lost to failed writes since the last
  // one that worked, why the last failed, and whether it stopped mid-line.
  size_t lost_ = 0;
  int lostError_ = 0;
  bool midLine_ = false;
};
