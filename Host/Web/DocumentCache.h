// The JSON documents by their URI, written once at start and rewritten when
// a store file is found rewritten with the same object. Safe from several
// threads at once.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

class DocumentCache
{
public:
  void Set(const std::string& uri, std::string text);

  // The text stays valid while the pointer is held, even if the document is
  // rewritten meanwhile. Null when there is none.
  std::shared_ptr<const std::string> Find(const std::string& uri) const;

private:
  mutable std::shared_mutex mutex_;  // readers share it, a rewrite takes it alone
  std::unordered_map<std::string, std::shared_ptr<const std::string>> documents_;  // uri -> JSON
};
