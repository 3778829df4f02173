// The folder index: every DICOM file below the store directory, grouped into
// studies and series. Built once at start from the file headers; afterwards
// only the files' identities change (under a lock), when a file is found
// rewritten with the same object.
#pragma once

#include "Store/DicomHeader.h"
#include "Store/HeaderReader.h"
#include "Store/StoreFile.h"

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct StudyRecord
{
  std::string id;
  DicomTags mainTags;
  std::vector<std::string> seriesIds;
  std::string tagsFrom;  // the instance whose file gave mainTags
};

struct SeriesRecord
{
  std::string id;
  std::string studyId;
  DicomTags mainTags;
  std::vector<std::string> instanceIds;
  std::string tagsFrom;
};

struct InstanceRecord
{
  std::string id;
  std::string seriesId;
  std::string path;
  DicomTags mainTags;  // as indexed
  // The object the file must keep holding.
  std::string studyInstanceUid;
  std::string seriesInstanceUid;
  std::string sopInstanceUid;
  bool hasPixelData;  // as indexed
};

enum class FileCheck
{
  Unchanged,  // as indexed, or as last recorded
  Changed,    // rewritten, still the same object: header holds its new tags
  Refused     // gone, unreadable, not DICOM, or another object
};

class DicomStore
{
public:
  // Indexes every file below directory, in sorted path order. Files that
  // cannot be indexed are skipped with a warning each. Returns false (with
  // error set) only when the directory itself cannot be read.
  bool Index(const std::string& directory, std::string& error);

  // Studies in the order their first file was met.
  const std::vector<std::string>& GetStudyIds() const { return studyOrder_; }

  const StudyRecord* FindStudy(const std::string& id) const;
  const SeriesRecord* FindSeries(const std::string& id) const;
  const InstanceRecord* FindInstance(const std::string& id) const;

  size_t GetStudyCount() const { return studies_.size(); }
  size_t GetSeriesCount() const { return series_.size(); }
  size_t GetInstanceCount() const { return instances_.size(); }
  size_t GetSkippedCount() const { return skipped_; }

  // Opens the instance's file and compares it with what was indexed. For a
  // changed file the header is read again through the open descriptor; on
  // Refused, error says what happened ("deleted", "emptied",
  // "now holds SOP instance X", ...).
  FileCheck OpenInstanceFile(const InstanceRecord& instance, StoreFile& file, DicomHeader& header,
                             std::string& error) const;

  // Empty when a file holding these UIDs holds the instance; otherwise what
  // it holds instead ("now holds SOP instance X", ...).
  static std::string DescribeOtherObject(const InstanceRecord& instance, const DicomUids& held);

  // Whether bytes read from the instance's file carry its three UIDs, told
  // from the bytes themselves whatever the file's identity says: false with
  // what changed in error, as OpenInstanceFile says it. bytes is the whole file.
  static bool HoldsInstance(const InstanceRecord& instance, const std::string& bytes,
                            std::string& error);
  // The same for an opened file, from as little of its start as holds the
  // UIDs; start gets the bytes checked, which are the ones to send.
  static bool HoldsInstance(const InstanceRecord& instance, const StoreFile& file,
                            std::string& start, std::string& error);

  // Takes the opened file as the instance's current version.
  void RecordIdentity(const InstanceRecord& instance, const FileIdentity& identity);

private:
  void AddFile(const std::string& path, HeaderResult& read);
  FileIdentity GetIdentity(const std::string& instanceId) const;

  std::vector<std::string> studyOrder_;
  std::map<std::string, StudyRecord> studies_;
  std::map<std::string, SeriesRecord> series_;
  std::map<std::string, InstanceRecord> instances_;
  std::map<std::string, std::string> pathBySopInstanceUid_;
  size_t skipped_ = 0;

  mutable std::mutex identitiesMutex_;
  std::unordered_map<std::string, FileIdentity> identities_;  // instance ID -> its file
};
