// What the previews being rendered may take together. A preview's cost is
// judged from its header before any pixel is decoded; one that fits waits,
// in the order asked, until the renders in flight leave it room.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class PreviewMemory
{
public:
  explicit PreviewMemory(uint64_t limit) : limit_(limit) {}

  PreviewMemory(const PreviewMemory&) = delete;
  PreviewMemory& operator=(const PreviewMemory&) = delete;

  // A share of size bytes, given back when the last copy of the handle goes.
  // Waits while the renders in flight hold too much for it, or an earlier
  // request still waits; null at once when size alone passes the limit.
  std::shared_ptr<void> Take(uint64_t size);

  uint64_t GetLimit() const { return limit_; }

  // Requests waiting in Take now.
  size_t GetWaiting() const;

private:
  void Give(uint64_t size);

  const uint64_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t held_ = 0;
  uint64_t nextTicket_ = 0;  // given to the next request that must wait its turn
  uint64_t serving_ = 0;     // the ticket whose turn it is
};

// A quarter of the machine's memory, at most 1 GiB.
uint64_t GetDefaultPreviewMemory();
