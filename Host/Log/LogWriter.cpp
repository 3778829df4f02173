// The one thread that writes log lines to stderr, through a bounded queue.
#include "Log/LogWriter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
  // What waits for a slow sink: enough for a burst of long lines, small
  // beside what requests hold.
  const size_t maximumQueuedBytes = 1024 * 1024;

  void FlushAtExit()
  {
    // A sink that takes nothing must not hold the exit.
    LogWriter::Get().Flush(2000);
  }
}

LogWriter& LogWriter::Get()
{
  // Never destroyed: its thread may sit in a write to a blocked sink when
  // the process ends, and must not outlive what it uses.
  static LogWriter* writer = []
  {
    auto* created = new LogWriter();
    std::thread(&LogWriter::Run, created).detach();
    std::atexit(&FlushAtExit);
    return created;
  }();
  return *writer;
}

void LogWriter::Write(std::string line)
{
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once lines are dropped, the sink must have taken half the queue before
    // lines are kept again: one gap, one report, not one per short line.
    const size_t room = dropped_ > 0 ? maximumQueuedBytes / 2 : maximumQueuedBytes;
    if (queuedBytes_ + line.size() > room)
    {
      dropped_++;
      return;
    }
    ReportDropped();
    // The writer looks at the queue again after each write: only one that
    // waits for lines needs waking.
    wake = lines_.empty() && !writing_;
    queuedBytes_ += line.size();
    lines_.push_back(std::move(line));
  }
  if (wake)
  {
    queued_.notify_one();
  }
}

void LogWriter::ReportDropped()
{
  if (dropped_ == 0)
  {
    return;
  }
  // Said where the gap is, once the sink has taken lines again.
  std::string report = "WARNING [host] " + std::to_string(dropped_) + " log line" +
                       (dropped_ == 1 ? "" : "s") + " dropped\n";
  dropped_ = 0;
  queuedBytes_ += report.size();
  lines_.push_back(std::move(report));
}

void LogWriter::Flush(int timeoutMs)
{
  std::unique_lock<std::mutex> lock(mutex_);
  drained_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                    [this] { return lines_.empty() && !writing_; });
}

void LogWriter::Run()
{
  // A pipe or socket takes one line's worth at once without blocking; a file
  // or terminal takes larger batches, which spares write calls.
  struct stat sink;
  const bool stream = ::fstat(STDERR_FILENO, &sink) == 0 &&
                      (S_ISFIFO(sink.st_mode) || S_ISSOCK(sink.st_mode));
  const size_t batchSize = stream ? maximumLine : 16 * maximumLine;
  std::string batch;
  for (;;)
  {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      writing_ = false;
      if (queuedBytes_ <= maximumQueuedBytes / 2)
      {
        ReportDropped();
      }
      if (lines_.empty())
      {
        drained_.notify_all();
      }
      queued_.wait(lock, [this] { return !lines_.empty(); });
      writing_ = true;
      // Whole lines, together no longer than one line may be: one write each.
      batch.clear();
      while (!lines_.empty() && batch.size() + lines_.front().size() <= batchSize)
      {
        batch += lines_.front();
        queuedBytes_ -= lines_.front().size();
        lines_.pop_front();
      }
    }
    WriteBatch(batch);
  }
}

void LogWriter::WriteBatch(const std::string& batch)
{
  int error = 0;
  // What earlier failures left goes first, in a write of its own, so that
  // a batch still fits in one write to a pipe.
  if (midLine_ || lost_ > 0)
  {
    // A line cut by a failed write gets its end, so the next one starts clean.
    std::string report = midLine_ ? "\n" : "";
    if (lost_ > 0)
    {
      report += "WARNING [host] " + std::to_string(lost_) + " log line" + (lost_ == 1 ? "" : "s") +
                " dropped: writing to stderr failed (" + std::strerror(lostError_) + ")\n";
    }
    const size_t written = WriteOut(report, error);
    if (written > 0)
    {
      midLine_ = report[written - 1] != '\n';
    }
    if (written < report.size())
    {
      // The sink still fails: the batch is not tried, and counted.
      lost_ += static_cast<size_t>(std::count(batch.begin(), batch.end(), '\n'));
      lostError_ = error;
      return;
    }
    lost_ = 0;
  }
  const size_t written = WriteOut(batch, error);
  if (written < batch.size())
  {
    // Every line whose newline was not written is lost.
    lost_ += static_cast<size_t>(
      std::count(batch.begin() + static_cast<std::ptrdiff_t>(written), batch.end(), '\n'));
    lostError_ = error;
  }
  if (written > 0)
  {
    midLine_ = batch[written - 1] != '\n';
  }
}

size_t LogWriter::WriteOut(const std::string& text, int& error)
{
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0)
  {
    // Writes only when the sink can take the batch at once, so that a
    // blocked pipe leaves this thread waiting here, in poll, not in write.
    pollfd sink{STDERR_FILENO, POLLOUT, 0};
    const int ready = ::poll(&sink, 1, -1);
    if (ready < 0 && errno == EINTR)
    {
      continue;
    }
    if (ready < 0 || (sink.revents & (POLLERR | POLLNVAL)) != 0)
    {
      error = ready < 0 ? errno : (sink.revents & POLLNVAL) != 0 ? EBADF : EIO;
      return text.size() - left;
    }
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0)
    {
      if (errno == EINTR || errno == EAGAIN)
      {
        continue;
      }
      error = errno;
      return text.size() - left;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  return text.size();
}
