// An instance's preview as a REST answer: rendered within the previews'
// memory bound, from a file checked to hold the indexed object. A preview
// that cannot be made is logged once per instance, with why.
#pragma once

#include "Store/DicomStore.h"
#include "Store/PreviewMemory.h"
#include "Web/InstanceFiles.h"
#include "Web/RestSource.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>

class InstancePreviews
{
public:
  // Previews being rendered take at most memory bytes together.
  InstancePreviews(const DicomStore& store, uint64_t memory) : store_(store), memory_(memory) {}

  RestAnswer Answer(InstanceFiles& files, const std::string& id);

private:
  void ReportFailure(const std::string& id, const std::string& error);

  const DicomStore& store_;
  PreviewMemory memory_;
  std::mutex failuresMutex_;
  std::unordered_set<std::string> failures_;  // instances whose preview could not be made
};
