// The host's REST resources: the JSON documents of studies, series and
// instances, the DICOM files and their previews. The one place that shapes
// them, for HTTP clients and plugins alike.
#pragma once

#include "Store/DicomStore.h"
#include "Store/PreviewMemory.h"
#include "Web/RestSource.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

class RestApi : public RestSource
{
public:
  // The store must be indexed already: the JSON documents are written once,
  // here, and served from memory afterwards.
  // Previews being rendered take at most previewMemory bytes together.
  explicit RestApi(DicomStore& store, uint64_t previewMemory = GetDefaultPreviewMemory());

  // As the client takes a file unless reading says otherwise.
  RestAnswer Get(const std::string& uri, Reading reading = Reading::AsSent) const override;

  std::shared_ptr<const std::string> FindDocument(const std::string& uri) const override;

  const DicomStore& GetStore() const { return store_; }

private:
  RestAnswer GetDocument(const std::string& uri, const char* unknown) const;
  RestAnswer GetInstanceFile(const std::string& id, Reading reading) const;
  RestAnswer GetInstancePreview(const std::string& id) const;
  void ReportPreviewFailure(const std::string& id, const std::string& problem) const;

  // Opens an instance's store file and checks it against the index, then
  // read fills the answer from the opened file, or returns false with what
  // changed, which refuses the file. One rewritten with the same object is
  // taken as the new version.
  using FileReader =
    std::function<bool(const InstanceRecord& instance, const std::shared_ptr<StoreFile>& file,
                       RestAnswer& answer, std::string& change)>;
  RestAnswer ReadInstanceFile(const std::string& id, const FileReader& read) const;

  void SetDocument(const std::string& uri, std::string text) const;
  // After a file was found rewritten with the same object: its identity and
  // the tags its documents show.
  void TakeNewVersion(const InstanceRecord& instance, const StoreFile& file,
                      const DicomHeader& header) const;

  // Reading a file may find it rewritten with the same object: its identity
  // and documents then change, which readers see as the same resources.
  DicomStore& store_;
  mutable std::shared_mutex documentsMutex_;
  mutable std::unordered_map<std::string, std::shared_ptr<const std::string>> documents_;  // uri -> JSON
  mutable std::mutex newVersionMutex_;  // one new version at a time: store and documents agree
  // Instances whose preview could not be made, each logged once with why.
  mutable std::mutex previewFailuresMutex_;
  mutable std::unordered_set<std::string> previewFailures_;
  mutable PreviewMemory previewMemory_;
  mutable std::atomic<bool> leaseWarned_{false};  // files read without a lease, said once
};
