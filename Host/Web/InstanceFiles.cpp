/*
 * Runs each read of an instance's file through the same steps: look up the record, open and check
 * the file, let the caller's function fill the answer, then adopt a rewritten file. A refusal at
 * the check or by the caller's function drops the answer and becomes a logged 404.
 */
#include "Web/InstanceFiles.h"

#include "Log/HostLog.h"
#include "Store/StoreFile.h"
#include "Web/JsonDocuments.h"
#include "Web/RestText.h"

#include <cstring>

namespace
{
  // A changed file that is not the indexed object any more is, for every
  // reader, an instance without a file.
  RestAnswer Refuse(const InstanceRecord& instance, const std::string& error)
  {
    LogHostWarning("Refusing the store file " + instance.path + " of instance " + instance.id +
                   ", changed since indexing: " + error);
    return Text(404, "The file of this instance changed since indexing: " + error);
  }
}

RestAnswer InstanceFiles::Read(const std::string& id, const FileReader& read)
{
  const InstanceRecord* instance = store_.FindInstance(id);
  if (instance == nullptr)
  {
    return Text(404, "Unknown instance");
  }
  // Shared, because the function passed in may keep the file beyond this call, as an answer sent
  // from the descriptor does; the last holder closes it.
  auto file = std::make_shared<StoreFile>();
  DicomHeader header;
  std::string error;
  const FileCheck check = store_.OpenInstanceFile(*instance, *file, header, error);
  if (check == FileCheck::Refused)
  {
    return Refuse(*instance, error);
  }
  // The flag is exchanged only when there is no lease, and the exchange lets just one of several
  // concurrent reads log.
  if (!file->HasLease() && !leaseWarned_.exchange(true))
  {
    LogHostWarning("Store files are read without a lease (" +
                   std::string(std::strerror(file->GetLeaseError())) +
                   "): a writer that rewrites a file in place while it is read can tear that answer");
  }
  RestAnswer answer;
  if (!read(*instance, file, answer, error))
  {
    return Refuse(*instance, error);
  }
  // Done after the reader has succeeded, so a file it refuses leaves the recorded identity and the
  // documents untouched.
  if (check == FileCheck::Changed)
  {
    TakeNewVersion(*instance, *file, header);
  }
  return answer;
}

void InstanceFiles::TakeNewVersion(const InstanceRecord& instance, const StoreFile& file,
                                   const DicomHeader& header)
{
  std::lock_guard<std::mutex> lock(newVersionMutex_);
  store_.RecordIdentity(instance, file.GetIdentity());
  documents_.Set("/instances/" + instance.id, InstanceDocument(instance, header.instanceTags));
  const SeriesRecord* series = store_.FindSeries(instance.seriesId);
  // A series or study shows the tags of one instance, named by tagsFrom; a rewrite of another
  // instance leaves that document as it is.
  if (series != nullptr && series->tagsFrom == instance.id)
  {
    documents_.Set("/series/" + series->id, SeriesDocument(*series, header.seriesTags));
  }
  const StudyRecord* study = series == nullptr ? nullptr : store_.FindStudy(series->studyId);
  if (study != nullptr && study->tagsFrom == instance.id)
  {
    documents_.Set("/studies/" + study->id, StudyDocument(*study, header.studyTags));
  }
  LogHostInfo("The store file " + instance.path + " of instance " + instance.id +
              " was rewritten with the same object; serving its current content");
}
