/*
 * Pairs each malloc with an entry in one mutex-guarded set of addresses, and frees a block only
 * when its address is still in that set.
 */
#include "Plugin/GivenBlocks.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_set>

namespace
{
  struct Blocks
  {
    std::mutex mutex;
    std::unordered_set<void*> given;
  };

  // Never destroyed: a plugin may give a block back while the process ends.
  Blocks& TheBlocks()
  {
    static Blocks* blocks = new Blocks;
    return *blocks;
  }
}

void* GiveBlock(size_t size)
{
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr)
  {
    return nullptr;
  }
  Blocks& blocks = TheBlocks();
  try
  {
    std::lock_guard<std::mutex> lock(blocks.mutex);
    blocks.given.insert(block);
  }
  catch (const std::bad_alloc&)
  {
    std::free(block);
    return nullptr;
  }
  return block;
}

bool TakeBlockBack(void* block)
{
  Blocks& blocks = TheBlocks();
  {
    std::lock_guard<std::mutex> lock(blocks.mutex);
    // The erase is test and claim in one: of two threads giving back the same block, one erases it
    // and frees it.
    if (blocks.given.erase(block) == 0)
    {
      return false;
    }
  }
  std::free(block);
  return true;
}
