// The folder index: every DICOM file below the store directory, grouped into
// studies and series. Built once at start from the file headers, read-only
// afterwards, so request threads share it without locks.
#pragma once

#include "DicomHeader.h"
#include "HeaderReader.h"

#include <map>
#include <string>
#include <vector>

struct StudyRecord
{
  std::string id;
  DicomTags mainTags;
  std::vector<std::string> seriesIds;
};

struct SeriesRecord
{
  std::string id;
  std::string studyId;
  DicomTags mainTags;
  std::vector<std::string> instanceIds;
};

struct InstanceRecord
{
  std::string id;
  std::string seriesId;
  std::string path;
  DicomTags mainTags;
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

private:
  void AddFile(const std::string& path, HeaderResult& read);

  std::vector<std::string> studyOrder_;
  std::map<std::string, StudyRecord> studies_;
  std::map<std::string, SeriesRecord> series_;
  std::map<std::string, InstanceRecord> instances_;
  std::map<std::string, std::string> pathBySopInstanceUid_;
  size_t skipped_ = 0;
};
