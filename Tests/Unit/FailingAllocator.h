// Replaces the process's allocator (malloc and its kin, and operator new)
// with one that can be told to fail every allocation from the N-th on, as a
// host does whose memory has run out. Allocations made inside the fake host
// never fail: the host of a real process does not throw into its plugin.
// Forwards to the allocator beneath it (msvcrt's on Windows), so
// AddressSanitizer still sees every block.
#pragma once

#include <cstddef>

// From now on the first n allocations succeed and all later ones fail.
void FailAllocationsAfter(long n);

// Back to normal; true when some allocation was refused since the last
// FailAllocationsAfter.
bool StopFailingAllocations();

// The largest single allocation outside the fake host since the last call.
size_t LargestAllocationSinceLastAsked();

// The bytes held in blocks (the fake host's too), counted from the first
// ResetPeakHeap() on, and the most held at once since the last one.
long long HeapInUse();
void ResetPeakHeap();
long long PeakHeapSinceReset();
