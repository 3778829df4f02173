// Reads the headers of a store's files on several threads and hands them out
// in the files' order, so that indexing keeps its order, its choice between
// duplicates and its log lines, while the toolkit's reading runs in parallel.
#pragma once

#include "Store/DicomHeader.h"
#include "Store/StoreFile.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct HeaderResult
{
  bool read = false;
  DicomHeader header;
  std::string reason;  // why the file cannot become an instance, when !read
  // Taken before the header is read: a change after it shows at the next read.
  FileIdentity identity;
};

class HeaderReader
{
public:
  // paths must outlive the reader.
  HeaderReader(const std::vector<std::string>& paths, unsigned threads);
  ~HeaderReader();

  HeaderReader(const HeaderReader&) = delete;
  HeaderReader& operator=(const HeaderReader&) = delete;

  // The header of paths[index]; call with index 0, 1, 2, ... in turn.
  HeaderResult Take(size_t index);

private:
  // How far the threads may read ahead of Take, so memory stays bounded.
  static const size_t window = 1024;

  void Work();

  const std::vector<std::string>& paths_;
  std::vector<HeaderResult> results_;
  std::vector<char> ready_;
  size_t taken_ = 0;
  bool stopping_ = false;
  std::atomic<size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread> workers_;
};
