/*
 * Worker threads parse file headers in parallel while one caller collects them in path order. A
 * worker claims the next index from next_, waits until it lies within the window ahead of taken_,
 * reads outside the lock, then stores the result and sets its ready flag. Take waits for that
 * flag, moves the result out and advances taken_, which lets waiting workers go on.
 */
#include "Store/HeaderReader.h"

#include <algorithm>
#include <sys/stat.h>
#include <system_error>

namespace
{
  HeaderResult Read(const std::string& path)
  {
    HeaderResult result;
    struct stat status;
    if (::stat(path.c_str(), &status) == 0)
    {
      result.identity = FileIdentity::Of(status);
    }
    try
    {
      result.read = ReadDicomHeader(path, result.header, result.reason);
    }
    catch (...)
    {
      // An exception leaving a worker thread would end the process, so it becomes a refusal of
      // this file.
      result.read = false;
      result.reason = "cannot be read (out of memory)";
    }
    return result;
  }
}

HeaderReader::HeaderReader(const std::vector<std::string>& paths, unsigned threads)
  : paths_(paths), results_(paths.size()), ready_(paths.size(), 0)
{
  const size_t wanted = std::min<size_t>(threads, paths.size());
  for (size_t i = 0; i < wanted; i++)
  {
    try
    {
      workers_.emplace_back([this] { Work(); });
    }
    catch (const std::system_error&)
    {
      break;  // fewer threads, or none: Take then reads by itself
    }
  }
}

HeaderReader::~HeaderReader()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& worker : workers_)
  {
    worker.join();
  }
}

void HeaderReader::Work()
{
  for (;;)
  {
    const size_t index = next_++;
    if (index >= paths_.size())
    {
      return;
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // With taken_ at 0, indexes 0 to 1023 may be read; 1024 waits until Take(0) has returned its
      // result.
      changed_.wait(lock, [&] { return stopping_ || index < taken_ + window; });
      if (stopping_)
      {
        return;
      }
    }
    HeaderResult result = Read(paths_[index]);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      results_[index] = std::move(result);
      ready_[index] = 1;
    }
    changed_.notify_all();
  }
}

HeaderResult HeaderReader::Take(size_t index)
{
  if (workers_.empty())
  {
    return Read(paths_[index]);
  }
  HeaderResult result;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return ready_[index] != 0; });
    result = std::move(results_[index]);
    taken_ = index + 1;
  }
  changed_.notify_all();
  return result;
}
