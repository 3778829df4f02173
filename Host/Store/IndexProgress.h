// Progress of reading the store at start: at most one log line a second, so
// a large store shows it is moving without flooding the log.
#pragma once

#include <chrono>
#include <cstddef>

class IndexProgress
{
public:
  explicit IndexProgress(size_t totalFiles);

  // Call after each file; logs when a second has passed since the last line.
  void FileRead();

private:
  using Clock = std::chrono::steady_clock;

  size_t totalFiles_;
  size_t filesRead_ = 0;
  Clock::time_point start_;
  Clock::time_point lastLine_;
};
