// An instance's store file opened and checked against the index for each
// read, and the policy for a file found rewritten: one rewritten with the
// same object is taken as the new version (its identity and documents),
// any other change refuses the file.
#pragma once

#include "Store/DicomStore.h"
#include "Web/DocumentCache.h"
#include "Web/RestSource.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class InstanceFiles
{
public:
  InstanceFiles(DicomStore& store, DocumentCache& documents) : store_(store), documents_(documents) {}

  // read fills the answer from the opened file, or returns false with what
  // changed, which refuses the file.
  using FileReader =
    std::function<bool(const InstanceRecord& instance, const std::shared_ptr<StoreFile>& file,
                       RestAnswer& answer, std::string& error)>;
  RestAnswer Read(const std::string& id, const FileReader& read);

private:
  // After a file was found rewritten with the same object: its identity and
  // the tags its documents show.
  void TakeNewVersion(const InstanceRecord& instance, const StoreFile& file, const DicomHeader& header);

  DicomStore& store_;
  DocumentCache& documents_;
  std::mutex newVersionMutex_;  // one new version at a time: store and documents agree
  std::atomic<bool> leaseWarned_{false};  // files read without a lease, said once
};
