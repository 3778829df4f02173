// The host's REST resources: the JSON documents of studies, series and
// instances, the DICOM files and their previews. The one place that shapes
// them, for HTTP clients and plugins alike.
#pragma once

#include "Store/DicomStore.h"
#include "Store/PreviewMemory.h"
#include "Web/DocumentCache.h"
#include "Web/InstanceFiles.h"
#include "Web/InstancePreviews.h"
#include "Web/RestSource.h"

#include <memory>
#include <string>

class RestApi : public RestSource
{
public:
  // The store must be indexed already: the JSON documents are written once,
  // here, and served from memory afterwards.
  // Previews being rendered take at most previewMemory bytes together.
  explicit RestApi(DicomStore& store, uint64_t previewMemory = GetDefaultPreviewMemory());

  RestApi(const RestApi&) = delete;
  RestApi& operator=(const RestApi&) = delete;

  // As the client takes a file unless reading says otherwise. Safe from
  // several threads at once.
  RestAnswer Get(const std::string& uri, Reading reading = Reading::AsSent) override;

  std::shared_ptr<const std::string> FindDocument(const std::string& uri) const override;

  const DicomStore& GetStore() const { return store_; }

private:
  RestAnswer GetDocument(const std::string& uri, const char* unknown) const;

  // Reading a file may find it rewritten with the same object: its identity
  // and documents then change, which readers see as the same resources.
  DicomStore& store_;
  DocumentCache documents_;
  InstanceFiles files_;
  InstancePreviews previews_;
};
