/*
 * Replaces the allocation functions for the whole process, passing each call on to glibc's __libc_
 * entry points and adjusting three atomic counters. Sizes come from malloc_usable_size when a
 * block is added and again when it is removed, so the sums balance without a header in the block.
 */
#include "HeapCounter.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <malloc.h>

extern "C"
{
  void* __libc_malloc(size_t size);
  void* __libc_calloc(size_t count, size_t size);
  void* __libc_realloc(void* block, size_t size);
  void* __libc_memalign(size_t alignment, size_t size);
  void __libc_free(void* block);
}

namespace
{
  std::atomic<size_t> current{0};
  std::atomic<size_t> peak{0};
  std::atomic<size_t> allocated{0};

  void Added(void* block)
  {
    if (block != nullptr)
    {
      const size_t size = malloc_usable_size(block);
      allocated.fetch_add(size);
      const size_t now = current.fetch_add(size) + size;
      size_t seen = peak.load();
      // A failed exchange reloads seen, so a higher peak from another thread is kept: with now 120
      // and seen 100, a rival store of 150 ends the loop.
      while (now > seen && !peak.compare_exchange_weak(seen, now))
      {
      }
    }
  }

  void Removed(void* block)
  {
    if (block != nullptr)
    {
      current.fetch_sub(malloc_usable_size(block));
    }
  }
}

size_t HeapCounter::Current()
{
  return current.load();
}

size_t HeapCounter::Allocated()
{
  return allocated.load();
}

size_t HeapCounter::Peak()
{
  return peak.load();
}

void HeapCounter::ResetPeak()
{
  peak.store(current.load());
}

extern "C"
{
  void* malloc(size_t size)
  {
    void* block = __libc_malloc(size);
    Added(block);
    return block;
  }

  void* calloc(size_t count, size_t size)
  {
    void* block = __libc_calloc(count, size);
    Added(block);
    return block;
  }

  void* realloc(void* block, size_t size)
  {
    // The size must be read before the call, since the old block may be gone after it.
    Removed(block);
    void* moved = __libc_realloc(block, size);
    // A failed realloc leaves the old block alive, so it is counted again; with size 0 a null
    // result means glibc freed it.
    Added(moved != nullptr ? moved : (size == 0 ? nullptr : block));
    return moved;
  }

  void free(void* block)
  {
    Removed(block);
    __libc_free(block);
  }

  void* memalign(size_t alignment, size_t size)
  {
    void* block = __libc_memalign(alignment, size);
    Added(block);
    return block;
  }

  void* aligned_alloc(size_t alignment, size_t size)
  {
    // Goes through the memalign above, which does the counting, so adding here would count the
    // block twice.
    return memalign(alignment, size);
  }

  int posix_memalign(void** result, size_t alignment, size_t size)
  {
    void* block = memalign(alignment, size);
    if (block == nullptr)
    {
      return ENOMEM;
    }
    *result = block;
    return 0;
  }
}
