// The folder index: every DICOM file below the store directory, grouped into
// studies and series.
#include "Store/DicomStore.h"

#include "Log/HostLog.h"
#include "Store/Identifier.h"
#include "Store/IndexProgress.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
  // The pointer goes into the map itself. A std::map keeps its nodes in place on insertion, so the
  // pointer holds for as long as the entry is not erased. An unknown id gives null, which callers
  // of FindStudy, FindSeries and FindInstance must check.
  template <typename Record>
  const Record* Find(const std::map<std::string, Record>& records, const std::string& id)
  {
    auto found = records.find(id);
    return found == records.end() ? nullptr : &found->second;
  }

  std::string Bytes(int64_t size)
  {
    return std::to_string(size) + (size == 1 ? " byte" : " bytes");
  }

  // What a header reader's refusal of a changed file means for the reader of
  // the log.
  std::string DescribeUnreadable(const std::string& reason, const FileIdentity& indexed,
                                 const FileIdentity& now)
  {
    if (reason == "not a DICOM file")
    {
      return "no longer DICOM";
    }
    if (reason == "cannot be read")
    {
      return "unreadable";
    }
    // Nine is the length of "a damaged", so any reason with that beginning matches. With 5000
    // bytes indexed and 3000 now, the text is "truncated to 3000 bytes from 5000 bytes"; a damaged
    // file that did not shrink falls through to the general text.
    if (indexed.size > now.size && reason.compare(0, 9, "a damaged") == 0)
    {
      return "truncated to " + Bytes(now.size) + " from " + Bytes(indexed.size);
    }
    return "no longer a usable DICOM file: " + reason;
  }

  // Reading headers is mostly the toolkit's parsing, which runs well side
  // by side; a few threads bring start-up close to the disk's pace.
  unsigned ReaderThreads()
  {
    // The standard lets this be 0 when the number of cores is unknown, hence the fallback to one
    // thread. Sixteen cores give eight threads.
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : std::min(cores, 8u);
  }
}

bool DicomStore::Index(const std::string& directory, std::string& error)
{
  std::error_code code;
  // Listing a directory takes read permission and reaching its entries takes search permission.
  // Without this test an unreadable store would pass as an empty one, because
  // skip_permission_denied below makes the iterator swallow that very error.
  if (!fs::is_directory(directory, code) || ::access(directory.c_str(), R_OK | X_OK) != 0)
  {
    error = "The store " + directory + " is not a readable directory";
    return false;
  }

  fs::recursive_directory_iterator walk(directory, fs::directory_options::skip_permission_denied,
                                        code);
  if (code)
  {
    error = "Cannot read the store " + directory + ": " + code.message();
    return false;
  }

  // Sorting makes the order of studies, series and instances, and which of
  // two files with the same SOPInstanceUID wins, the same on every start.
  std::vector<std::string> paths;
  for (; walk != fs::recursive_directory_iterator(); walk.increment(code))
  {
    if (code)
    {
      break;
    }
    // A code of its own, so that an entry whose type cannot be told is passed over without ending
    // the walk. The type is that of a symbolic link's target, while linked directories are not
    // descended into.
    std::error_code typeCode;
    if (walk->is_regular_file(typeCode))
    {
      paths.push_back(walk->path().string());
    }
  }
  // A walk that breaks off is not fatal: the paths gathered so far are still indexed, and Index
  // returns true.
  if (code)
  {
    LogHostWarning("Stopped reading the store at an unreadable entry: " + code.message());
  }
  std::sort(paths.begin(), paths.end());

  IndexProgress progress(paths.size());
  // The reader holds a reference to paths, so the vector is filled and sorted before this and must
  // stay as it is while the reader lives. Only the parsing runs on its threads; AddFile runs here,
  // one file at a time.
  HeaderReader reader(paths, ReaderThreads());
  for (size_t i = 0; i < paths.size(); i++)
  {
    HeaderResult read = reader.Take(i);
    AddFile(paths[i], read);
    progress.FileRead();
  }
  return true;
}

// Takes the result by non-const reference because the tags are moved out of it into the records.
// The UIDs are copied, as several ids and fields are made from them.
void DicomStore::AddFile(const std::string& path, HeaderResult& read)
{
  if (!read.read)
  {
    LogHostWarning("Skipping " + path + ": " + read.reason);
    skipped_++;
    return;
  }
  DicomHeader& header = read.header;

  // The SOPInstanceUID alone decides, whatever study or series the file names. Of a/1.dcm and
  // b/1.dcm with the same one, a/1.dcm stays, being first in path order.
  auto known = pathBySopInstanceUid_.find(header.sopInstanceUid);
  if (known != pathBySopInstanceUid_.end())
  {
    LogHostWarning("Skipping " + path + ": its SOPInstanceUID is already stored from " +
                   known->second);
    skipped_++;
    return;
  }
  pathBySopInstanceUid_[header.sopInstanceUid] = path;

  const std::string studyId = MakeStudyId(header.studyInstanceUid);
  // The study UID is part of the key, so one series UID used under two studies makes two series,
  // each linked to its own study.
  const std::string seriesId = MakeSeriesId(header.studyInstanceUid, header.seriesInstanceUid);
  const std::string instanceId =
    MakeInstanceId(header.studyInstanceUid, header.seriesInstanceUid, header.sopInstanceUid);

  // The first file of a study supplies its tags, and its instance id is kept as tagsFrom. Later
  // files that carry other study tags do not alter the record; series work the same way.
  auto study = studies_.find(studyId);
  if (study == studies_.end())
  {
    study = studies_
              .emplace(studyId, StudyRecord{studyId, std::move(header.studyTags), {}, instanceId})
              .first;
    studyOrder_.push_back(studyId);
  }

  auto series = series_.find(seriesId);
  if (series == series_.end())
  {
    series = series_
               .emplace(seriesId, SeriesRecord{seriesId, studyId, std::move(header.seriesTags), {},
                                               instanceId})
               .first;
    study->second.seriesIds.push_back(seriesId);
  }

  series->second.instanceIds.push_back(instanceId);
  instances_.emplace(instanceId,
                     InstanceRecord{instanceId, seriesId, path, std::move(header.instanceTags),
                                    header.studyInstanceUid, header.seriesInstanceUid,
                                    header.sopInstanceUid, header.hasPixelData});
  // The baseline that OpenInstanceFile compares the file with later.
  identities_[instanceId] = read.identity;
}

const StudyRecord* DicomStore::FindStudy(const std::string& id) const
{
  return Find(studies_, id);
}

const SeriesRecord* DicomStore::FindSeries(const std::string& id) const
{
  return Find(series_, id);
}

const InstanceRecord* DicomStore::FindInstance(const std::string& id) const
{
  return Find(instances_, id);
}

// Returns a copy made under the lock, since RecordIdentity may replace the entry from another
// thread. An id without an entry gives a default FileIdentity.
FileIdentity DicomStore::GetIdentity(const std::string& instanceId) const
{
  std::lock_guard<std::mutex> lock(identitiesMutex_);
  const auto found = identities_.find(instanceId);
  return found == identities_.end() ? FileIdentity() : found->second;
}

void DicomStore::RecordIdentity(const InstanceRecord& instance, const FileIdentity& identity)
{
  std::lock_guard<std::mutex> lock(identitiesMutex_);
  identities_[instance.id] = identity;
}

FileCheck DicomStore::OpenInstanceFile(const InstanceRecord& instance, StoreFile& file,
                                       DicomHeader& header, std::string& error) const
{
  if (!file.Open(instance.path, error))
  {
    return FileCheck::Refused;
  }
  const FileIdentity indexed = GetIdentity(instance.id);
  const FileIdentity& now = file.GetIdentity();
  // The cheap way out: an unchanged file is not parsed, and header is left untouched, so the
  // caller uses the indexed tags.
  if (now == indexed)
  {
    return FileCheck::Unchanged;
  }
  if (now.size == 0)
  {
    error = "emptied";
    return FileCheck::Refused;
  }

  std::string reason;
  if (!ReadDicomHeader(file.GetOpenedPath(), header, reason, HeaderScope::WholeFile))
  {
    error = DescribeUnreadable(reason, indexed, now);
    return FileCheck::Refused;
  }
  error = DescribeOtherObject(
    instance, DicomUids{header.studyInstanceUid, header.seriesInstanceUid, header.sopInstanceUid});
  // The new identity is not stored here. Until the caller passes it to RecordIdentity, each
  // further open parses the whole file again.
  return error.empty() ? FileCheck::Changed : FileCheck::Refused;
}

std::string DicomStore::DescribeOtherObject(const InstanceRecord& instance, const DicomUids& held)
{
  // Only the first difference is told, starting with the SOP instance: a file that differs in all
  // three UIDs is reported by its SOP instance alone.
  if (held.sop != instance.sopInstanceUid)
  {
    return "now holds SOP instance " + held.sop;
  }
  if (held.series != instance.seriesInstanceUid)
  {
    return "now places its SOP instance in series " + held.series;
  }
  if (held.study != instance.studyInstanceUid)
  {
    return "now places its SOP instance in study " + held.study;
  }
  return std::string();
}

namespace
{
  enum class Held
  {
    Instance,
    Other,      // a readable header with other UIDs
    Unreadable  // no whole header in these bytes
  };

  // bytes is the file's start, or all of it when whole.
  Held CheckHeld(const InstanceRecord& instance, const std::string& bytes, bool whole,
                 std::string& error)
  {
    DicomUids held;
    std::string reason;
    if (!ReadDicomUids(bytes.data(), bytes.size(), held, reason))
    {
      error = "no longer a usable DICOM file: " + reason;
      return Held::Unreadable;
    }
    // A piece may end before a UID, never inside one: the toolkit reads a
    // value whole or not at all.
    if (!whole && (held.study.empty() || held.series.empty()))
    {
      // In a piece, a missing UID may still lie further on, so the caller should read more. In a
      // whole file it is really missing, and the comparison below decides.
      return Held::Unreadable;
    }
    error = DicomStore::DescribeOtherObject(instance, held);
    return error.empty() ? Held::Instance : Held::Other;
  }

  // What the UIDs of most files fit in; a longer start is read in doubling
  // pieces.
  const uint64_t headerPiece = 8 * 1024;
}

bool DicomStore::HoldsInstance(const InstanceRecord& instance, const std::string& bytes,
                               std::string& error)
{
  return CheckHeld(instance, bytes, true, error) == Held::Instance;
}

bool DicomStore::HoldsInstance(const InstanceRecord& instance, const StoreFile& file,
                               std::string& start, std::string& error)
{
  const uint64_t size = static_cast<uint64_t>(file.GetIdentity().size);
  // A file of 20000 bytes is tried at 8192, 16384 and then 20000 bytes. Each round reads again
  // from offset 0, so start holds the result of a single read. The cap at size ends the loop,
  // after one round for an empty file.
  for (uint64_t length = std::min(headerPiece, size);; length = std::min(2 * length, size))
  {
    start.resize(static_cast<size_t>(length));
    if (!file.ReadRange(0, &start[0], start.size(), error))
    {
      return false;
    }
    const Held held = CheckHeld(instance, start, length == size, error);
    // Other UIDs are a final answer; only an unreadable piece is worth a longer one, and only
    // while the file has more bytes.
    if (held != Held::Unreadable || length == size)
    {
      return held == Held::Instance;
    }
  }
}
