// The memory blocks the host has given its plugins and not yet got back.
// The context's Free takes nothing but the pointer, so this record is the
// process's own: the one thing that tells a block of the host's from any
// other pointer a plugin might pass.
#pragma once

#include <cstddef>

// A block of size bytes (one at least), recorded; null when memory is out.
void* GiveBlock(size_t size);

// Frees the block and returns true when it was given and not yet taken
// back; else frees nothing and returns false.
bool TakeBlockBack(void* block);
