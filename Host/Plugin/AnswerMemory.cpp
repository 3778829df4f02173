// What the plugins' answers may hold together while they are sent.
#include "Plugin/AnswerMemory.h"

#include "Log/HostLog.h"

#include <chrono>
#include <unistd.h>

std::shared_ptr<void> AnswerMemory::Take(uint64_t size)
{
  uint64_t held = held_.load();
  do
  {
    if (size > limit_ || held > limit_ - size)
    {
      const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
      int64_t last = lastRefusalLogged_.load();
      if (now != last && lastRefusalLogged_.compare_exchange_strong(last, now))
      {
        LogHostWarning("Refusing a plugin answer of " + std::to_string(size) +
                       " bytes with 503: answers being sent hold " + std::to_string(held) +
                       " bytes of the " + std::to_string(limit_) + " of --answer-memory");
      }
      return nullptr;
    }
  } while (!held_.compare_exchange_weak(held, held + size));
  // The handle only carries the deleter; it owns no object of its own.
  return std::shared_ptr<void>(this, [size](AnswerMemory* memory) { memory->Give(size); });
}

uint64_t GetDefaultAnswerMemory()
{
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0)
  {
    return 1024ull * 1024 * 1024;  // 1 GiB where the machine does not say
  }
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 4;
}
