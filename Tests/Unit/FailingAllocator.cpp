#include "FailingAllocator.h"

#include "FakeHost.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
  typedef void* (*MallocFunction)(size_t);
  typedef void* (*CallocFunction)(size_t, size_t);
  typedef void* (*ReallocFunction)(void*, size_t);
  typedef void (*FreeFunction)(void*);

  MallocFunction realMalloc = nullptr;
  CallocFunction realCalloc = nullptr;
  ReallocFunction realRealloc = nullptr;
  FreeFunction realFree = nullptr;

  // dlsym may allocate while the real functions are being looked up.
  bool resolving = false;
  alignas(std::max_align_t) char bootstrap[16384];
  size_t bootstrapUsed = 0;

  std::atomic<bool> armed{ false };
  std::atomic<long> remaining{ 0 };
  std::atomic<bool> refused{ false };

  void* FromBootstrap(size_t size)
  {
    const size_t rounded = (size + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
                           alignof(std::max_align_t);
    if (rounded > sizeof(bootstrap) - bootstrapUsed)
    {
      return nullptr;
    }
    void* block = bootstrap + bootstrapUsed;
    bootstrapUsed += rounded;
    return block;
  }

  bool InBootstrap(const void* block)
  {
    return block >= bootstrap && block < bootstrap + sizeof(bootstrap);
  }

  bool Resolve()
  {
    if (realMalloc != nullptr)
    {
      return true;
    }
    if (resolving)
    {
      return false;
    }
    resolving = true;
    realCalloc = reinterpret_cast<CallocFunction>(dlsym(RTLD_NEXT, "calloc"));
    realRealloc = reinterpret_cast<ReallocFunction>(dlsym(RTLD_NEXT, "realloc"));
    realFree = reinterpret_cast<FreeFunction>(dlsym(RTLD_NEXT, "free"));
    realMalloc = reinterpret_cast<MallocFunction>(dlsym(RTLD_NEXT, "malloc"));
    resolving = false;
    return true;
  }

  bool Refuse()
  {
    if (!armed.load(std::memory_order_relaxed) || insideFakeHost > 0)
    {
      return false;
    }
    if (remaining.fetch_sub(1) > 0)
    {
      return false;
    }
    refused = true;
    errno = ENOMEM;
    return true;
  }

  void* NewBlock(size_t size)
  {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
    {
      throw std::bad_alloc();
    }
    return block;
  }
}


void FailAllocationsAfter(long n)
{
  refused = false;
  remaining = n;
  armed = true;
}


bool StopFailingAllocations()
{
  armed = false;
  return refused;
}


extern "C" void* malloc(size_t size) noexcept
{
  if (!Resolve())
  {
    return FromBootstrap(size);
  }
  return Refuse() ? nullptr : realMalloc(size);
}


extern "C" void* calloc(size_t count, size_t size) noexcept
{
  if (!Resolve())
  {
    void* block = (size == 0 || count <= sizeof(bootstrap) / size) ? FromBootstrap(count * size) : nullptr;
    if (block != nullptr)
    {
      std::memset(block, 0, count * size);
    }
    return block;
  }
  return Refuse() ? nullptr : realCalloc(count, size);
}


extern "C" void* realloc(void* block, size_t size) noexcept
{
  if (InBootstrap(block))
  {
    void* moved = std::malloc(size);
    if (moved != nullptr)
    {
      std::memcpy(moved, block, std::min(size, static_cast<size_t>(bootstrap + sizeof(bootstrap) -
                                                                    static_cast<char*>(block))));
    }
    return moved;
  }
  Resolve();
  return Refuse() ? nullptr : realRealloc(block, size);
}


extern "C" void free(void* block) noexcept
{
  if (block == nullptr || InBootstrap(block))
  {
    return;
  }
  Resolve();
  realFree(block);
}


void* operator new(size_t size)
{
  return NewBlock(size);
}

void* operator new[](size_t size)
{
  return NewBlock(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
  return std::malloc(size == 0 ? 1 : size);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
  return std::malloc(size == 0 ? 1 : size);
}

void operator delete(void* block) noexcept
{
  std::free(block);
}

void operator delete[](void* block) noexcept
{
  std::free(block);
}

void operator delete(void* block, size_t) noexcept
{
  std::free(block);
}

void operator delete[](void* block, size_t) noexcept
{
  std::free(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept
{
  std::free(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept
{
  std::free(block);
}
