// Progress of reading the store at start: at most one log line a second.
#include "Store/IndexProgress.h"

#include "Log/HostLog.h"

#include <string>

IndexProgress::IndexProgress(size_t totalFiles)
  : totalFiles_(totalFiles), start_(Clock::now()), lastLine_(start_)
{
}

void IndexProgress::FileRead()
{
  filesRead_++;
  const Clock::time_point now = Clock::now();
  if (now - lastLine_ < std::chrono::seconds(1))
  {
    return;
  }
  lastLine_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // At least a second has passed since start_ by now, because lastLine_ began there, so the
  // division never meets zero. Adding 0.5 rounds to the nearest whole number: 1501 files in 2
  // seconds give 750.5, logged as 751.
  const auto perSecond = static_cast<unsigned long long>(filesRead_ / seconds + 0.5);
  LogHostInfo("Indexing the store: " + std::to_string(filesRead_) + " of " +
              std::to_string(totalFiles_) + " files read (" + std::to_string(perSecond) +
              " files per second)");
}
