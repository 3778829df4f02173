// Counts the bytes the process holds on the heap, and the highest count
// since the last reset, by standing in front of the C library's allocator.
// Linked only into the benchmark that reports peak heap.
#pragma once

#include <cstddef>

namespace HeapCounter
{
  size_t Current();
  size_t Peak();
  // Every byte ever handed out, freed or not.
  size_t Allocated();
  // Starts a new peak from the current count.
  void ResetPeak();
}
