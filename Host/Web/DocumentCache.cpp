/*
 * Stores each text as an immutable shared string, which Set swaps and Find hands out under a
 * reader-writer lock.
 */
#include "Web/DocumentCache.h"

#include <mutex>

void DocumentCache::Set(const std::string& uri, std::string text)
{
  // Allocated before the lock is taken, so readers wait only for the map update.
  auto document = std::make_shared<const std::string>(std::move(text));
  std::unique_lock<std::shared_mutex> lock(mutex_);
  documents_[uri] = std::move(document);
}

std::shared_ptr<const std::string> DocumentCache::Find(const std::string& uri) const
{
  std::shared_lock<std::shared_mutex> lock(mutex_);
  const auto found = documents_.find(uri);
  return found == documents_.end() ? nullptr : found->second;
}
