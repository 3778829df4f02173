#include "FailingAllocator.h"

#include "FakeHost.h"

#include <malloc.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

// The allocator beneath: the sanitizer's when one replaces the allocator, so
// that it still sees every block, else the C library's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#  define UNDER_SANITIZER 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#    define UNDER_SANITIZER 1
#  endif
#endif

#ifdef _WIN32
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>

// msvcrt's own functions, beneath the ones defined here.
namespace
{
  template <typename Function>
  Function Msvcrt(Function& cached, const char* name)
  {
    Function function = __atomic_load_n(&cached, __ATOMIC_ACQUIRE);
    if (function == nullptr)
    {
      function = reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("msvcrt.dll"), name)));
      if (function == nullptr)
      {
        std::abort();
      }
      __atomic_store_n(&cached, function, __ATOMIC_RELEASE);
    }
    return function;
  }

  void* (__cdecl* msvcrt_malloc)(size_t) = nullptr;
  void* (__cdecl* msvcrt_calloc)(size_t, size_t) = nullptr;
  void* (__cdecl* msvcrt_realloc)(void*, size_t) = nullptr;
  void (__cdecl* msvcrt_free)(void*) = nullptr;
  size_t (__cdecl* msvcrt__msize)(void*) = nullptr;
}

#  define REAL(function) Msvcrt(msvcrt_##function, #function)
#  define USABLE_SIZE(block) REAL(_msize)(block)
#  define CRT_NOEXCEPT
#else
#  define USABLE_SIZE(block) malloc_usable_size(block)
#  define CRT_NOEXCEPT noexcept
extern "C"
{
#ifdef UNDER_SANITIZER
  void* __interceptor_malloc(size_t size);
  void* __interceptor_calloc(size_t count, size_t size);
  void* __interceptor_realloc(void* block, size_t size);
  void __interceptor_free(void* block);
#  define REAL(function) __interceptor_##function
#else
  void* __libc_malloc(size_t size);
  void* __libc_calloc(size_t count, size_t size);
  void* __libc_realloc(void* block, size_t size);
  void __libc_free(void* block);
#  define REAL(function) __libc_##function
#endif
}
#endif

// Called before the sanitizer has set itself up: no instrumentation here.
#define UNINSTRUMENTED __attribute__((no_sanitize("address", "thread", "undefined")))

namespace
{
  // Plain words with compiler builtins: the library's atomics are calls,
  // and instrumented, in a build without optimisation.
  bool armed = false;
  long remaining = 0;
  bool refused = false;
  bool refuseNext = false;  // the next allocation alone

  size_t largest = 0;

  // Counted from the first ResetPeakHeap() on, when the sanitizer's
  // allocator, if any, is long set up and owns every new block. A block
  // from before that lowers the count when freed: figures can only be low.
  bool counting = false;
  long long inUse = 0;
  long long peak = 0;

  UNINSTRUMENTED void* Held(void* block)
  {
    if (block != nullptr && __atomic_load_n(&counting, __ATOMIC_RELAXED))
    {
      const long long now = __atomic_add_fetch(&inUse, static_cast<long long>(USABLE_SIZE(block)),
                                               __ATOMIC_RELAXED);
      long long seen = __atomic_load_n(&peak, __ATOMIC_RELAXED);
      while (now > seen && !__atomic_compare_exchange_n(&peak, &seen, now, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
      {
      }
    }
    return block;
  }

  UNINSTRUMENTED void Released(void* block)
  {
    if (block != nullptr && __atomic_load_n(&counting, __ATOMIC_RELAXED))
    {
      __atomic_sub_fetch(&inUse, static_cast<long long>(USABLE_SIZE(block)), __ATOMIC_RELAXED);
    }
  }

  UNINSTRUMENTED bool Refuse(size_t size)
  {
    if (FakeHostDepth() == 0 && size > __atomic_load_n(&largest, __ATOMIC_RELAXED))
    {
      __atomic_store_n(&largest, size, __ATOMIC_RELAXED);
    }
    if (__atomic_exchange_n(&refuseNext, false, __ATOMIC_RELAXED))
    {
      errno = ENOMEM;
      return true;
    }
    if (!__atomic_load_n(&armed, __ATOMIC_RELAXED) || FakeHostDepth() > 0)
    {
      return false;
    }
    if (__atomic_fetch_sub(&remaining, 1, __ATOMIC_RELAXED) > 0)
    {
      return false;
    }
    __atomic_store_n(&refused, true, __ATOMIC_RELAXED);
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
  // Throwing may allocate on first use: mingw's per-thread exception state,
  // and the lock of libstdc++'s emergency pool (a winpthread mutex, made on
  // its first lock), which an exception whose own block is refused goes
  // through. Were those refused, each throw would throw again, without end.
  // So one exception is thrown first with only its own block refused.
  __atomic_store_n(&refuseNext, true, __ATOMIC_SEQ_CST);
  try
  {
    throw std::bad_alloc();
  }
  catch (const std::bad_alloc&)
  {
  }
  __atomic_store_n(&refuseNext, false, __ATOMIC_SEQ_CST);
  __atomic_store_n(&refused, false, __ATOMIC_RELAXED);
  __atomic_store_n(&remaining, n, __ATOMIC_RELAXED);
  __atomic_store_n(&armed, true, __ATOMIC_SEQ_CST);
}


bool StopFailingAllocations()
{
  __atomic_store_n(&armed, false, __ATOMIC_SEQ_CST);
  return __atomic_load_n(&refused, __ATOMIC_RELAXED);
}


size_t LargestAllocationSinceLastAsked()
{
  return __atomic_exchange_n(&largest, static_cast<size_t>(0), __ATOMIC_RELAXED);
}


long long HeapInUse()
{
  return __atomic_load_n(&inUse, __ATOMIC_RELAXED);
}


void ResetPeakHeap()
{
  __atomic_store_n(&counting, true, __ATOMIC_SEQ_CST);
  __atomic_store_n(&peak, HeapInUse(), __ATOMIC_RELAXED);
}


long long PeakHeapSinceReset()
{
  return __atomic_load_n(&peak, __ATOMIC_RELAXED);
}


extern "C" UNINSTRUMENTED void* malloc(size_t size) CRT_NOEXCEPT
{
  return Refuse(size) ? nullptr : Held(REAL(malloc)(size));
}


extern "C" UNINSTRUMENTED void* calloc(size_t count, size_t size) CRT_NOEXCEPT
{
  return Refuse(count * size) ? nullptr : Held(REAL(calloc)(count, size));
}


// A block that could not grow stays as it was, and counted.
extern "C" UNINSTRUMENTED void* realloc(void* block, size_t size) CRT_NOEXCEPT
{
  if (Refuse(size))
  {
    return nullptr;
  }
  const bool counted = __atomic_load_n(&counting, __ATOMIC_RELAXED);
  const size_t before = counted && block != nullptr ? USABLE_SIZE(block) : 0;
  void* grown = REAL(realloc)(block, size);
  if (grown == nullptr && size > 0)
  {
    return nullptr;
  }
  __atomic_sub_fetch(&inUse, static_cast<long long>(before), __ATOMIC_RELAXED);
  return Held(grown);
}


extern "C" UNINSTRUMENTED void free(void* block) CRT_NOEXCEPT
{
  Released(block);
  REAL(free)(block);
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
