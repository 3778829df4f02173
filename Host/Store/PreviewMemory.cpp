// What the previews being rendered may take together.
#include "Store/PreviewMemory.h"

#include <algorithm>
#include <unistd.h>

std::shared_ptr<void> PreviewMemory::Take(uint64_t size)
{
  if (size > limit_)
  {
    return nullptr;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // Tickets keep the order: small previews never starve a large one.
  const uint64_t ticket = nextTicket_++;
  changed_.wait(lock, [&] { return ticket == serving_ && held_ <= limit_ - size; });
  held_ += size;
  serving_++;
  lock.unlock();
  changed_.notify_all();
  // The handle only carries the deleter; it owns no object of its own.
  return std::shared_ptr<void>(this, [size](PreviewMemory* memory) { memory->Give(size); });
}

size_t PreviewMemory::GetWaiting() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(nextTicket_ - serving_);
}

void PreviewMemory::Give(uint64_t size)
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ -= size;
  }
  changed_.notify_all();
}

uint64_t GetDefaultPreviewMemory()
{
  const uint64_t most = 1024ull * 1024 * 1024;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0)
  {
    return most;
  }
  return std::min(most, static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 4);
}
