// The host's REST resources: the JSON documents of studies, series and
// instances, the DICOM files and their previews.
#include "Web/RestApi.h"

#include "Log/HostLog.h"
#include "Store/PreviewRenderer.h"
#include "Store/StoreFile.h"

#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
  RestAnswer Text(int status, const std::string& line)
  {
    RestAnswer answer;
    answer.status = status;
    answer.body = line + "\n";
    answer.mimeType = "text/plain";
    return answer;
  }

  std::string JsonText(const Json::Value& document)
  {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["emitUTF8"] = false;  // escapes non-ASCII, and replaces invalid bytes
    return Json::writeString(builder, document) + "\n";
  }

  Json::Value Tags(const DicomTags& tags)
  {
    Json::Value object(Json::objectValue);
    for (const auto& tag : tags)
    {
      object[tag.first] = tag.second;
    }
    return object;
  }

  Json::Value Ids(const std::vector<std::string>& ids)
  {
    Json::Value array(Json::arrayValue);
    for (const std::string& id : ids)
    {
      array.append(id);
    }
    return array;
  }

  std::string StudyDocument(const StudyRecord& study, const DicomTags& tags)
  {
    Json::Value document(Json::objectValue);
    document["ID"] = study.id;
    document["MainDicomTags"] = Tags(tags);
    document["Series"] = Ids(study.seriesIds);
    return JsonText(document);
  }

  std::string SeriesDocument(const SeriesRecord& series, const DicomTags& tags)
  {
    Json::Value document(Json::objectValue);
    document["ID"] = series.id;
    document["ParentStudy"] = series.studyId;
    document["MainDicomTags"] = Tags(tags);
    document["Instances"] = Ids(series.instanceIds);
    return JsonText(document);
  }

  std::string InstanceDocument(const InstanceRecord& instance, const DicomTags& tags)
  {
    Json::Value document(Json::objectValue);
    document["ID"] = instance.id;
    document["ParentSeries"] = instance.seriesId;
    document["MainDicomTags"] = Tags(tags);
    return JsonText(document);
  }

  // A changed file that is not the indexed object any more is, for every
  // reader, an instance without a file.
  RestAnswer Refuse(const InstanceRecord& instance, const std::string& change)
  {
    LogHostWarning("Refusing the store file " + instance.path + " of instance " + instance.id +
                   ", changed since indexing: " + change);
    return Text(404, "The file of this instance changed since indexing: " + change);
  }

  // Files up to this size are read whole and sent from memory; larger ones
  // from their descriptor, as the client takes them.
  const int64_t heldFileSize = 256 * 1024;

  // A store file read as it is sent. Its start goes out as it was read when
  // its UIDs were checked; every later piece is read from the checked
  // descriptor and the file's identity checked after it, so a file written
  // to meanwhile cuts the answer off instead of mixing in its new bytes.
  class StoreFileSource : public BodySource
  {
  public:
    StoreFileSource(const InstanceRecord& instance, std::shared_ptr<const StoreFile> file,
                    std::string start)
      : instance_(instance), file_(std::move(file)), start_(std::move(start))
    {
    }

    uint64_t GetSize() const override { return static_cast<uint64_t>(file_->GetIdentity().size); }

    bool Read(uint64_t offset, char* buffer, size_t size) const override
    {
      if (offset < start_.size())
      {
        const size_t held = std::min<uint64_t>(size, start_.size() - offset);
        std::memcpy(buffer, start_.data() + offset, held);
        offset += held;
        buffer += held;
        size -= held;
      }
      std::string problem;
      if (size == 0 || file_->ReadRange(offset, buffer, size, problem))
      {
        return true;
      }
      LogHostWarning("Cutting off the store file " + instance_.path + " of instance " +
                     instance_.id + " after " + std::to_string(offset) + " bytes: " + problem);
      return false;
    }

  private:
    const InstanceRecord& instance_;  // records live as long as the store
    const std::shared_ptr<const StoreFile> file_;
    const std::string start_;
  };

  std::vector<std::string> SplitPath(const std::string& uri)
  {
    std::vector<std::string> parts;
    if (uri.empty() || uri[0] != '/')
    {
      return parts;
    }
    size_t start = 1;
    for (;;)
    {
      const size_t slash = uri.find('/', start);
      parts.push_back(uri.substr(start, slash == std::string::npos ? std::string::npos
                                                                     : slash - start));
      if (slash == std::string::npos)
      {
        return parts;
      }
      start = slash + 1;
    }
  }
}

RestApi::RestApi(DicomStore& store, uint64_t previewMemory)
  : store_(store), previewMemory_(previewMemory)
{
  SetDocument("/studies", JsonText(Ids(store_.GetStudyIds())));
  for (const std::string& studyId : store_.GetStudyIds())
  {
    const StudyRecord* study = store_.FindStudy(studyId);
    SetDocument("/studies/" + study->id, StudyDocument(*study, study->mainTags));
    for (const std::string& seriesId : study->seriesIds)
    {
      const SeriesRecord* series = store_.FindSeries(seriesId);
      SetDocument("/series/" + series->id, SeriesDocument(*series, series->mainTags));
      for (const std::string& instanceId : series->instanceIds)
      {
        const InstanceRecord* instance = store_.FindInstance(instanceId);
        SetDocument("/instances/" + instance->id, InstanceDocument(*instance, instance->mainTags));
      }
    }
  }
}

void RestApi::SetDocument(const std::string& uri, std::string text) const
{
  auto document = std::make_shared<const std::string>(std::move(text));
  std::unique_lock<std::shared_mutex> lock(documentsMutex_);
  documents_[uri] = std::move(document);
}

std::shared_ptr<const std::string> RestApi::FindDocument(const std::string& uri) const
{
  std::shared_lock<std::shared_mutex> lock(documentsMutex_);
  const auto found = documents_.find(uri);
  return found == documents_.end() ? nullptr : found->second;
}

void RestApi::TakeNewVersion(const InstanceRecord& instance, const StoreFile& file,
                             const DicomHeader& header) const
{
  std::lock_guard<std::mutex> lock(newVersionMutex_);
  store_.RecordIdentity(instance, file.GetIdentity());
  SetDocument("/instances/" + instance.id, InstanceDocument(instance, header.instanceTags));
  const SeriesRecord* series = store_.FindSeries(instance.seriesId);
  if (series != nullptr && series->tagsFrom == instance.id)
  {
    SetDocument("/series/" + series->id, SeriesDocument(*series, header.seriesTags));
  }
  const StudyRecord* study = series == nullptr ? nullptr : store_.FindStudy(series->studyId);
  if (study != nullptr && study->tagsFrom == instance.id)
  {
    SetDocument("/studies/" + study->id, StudyDocument(*study, header.studyTags));
  }
  LogHostInfo("The store file " + instance.path + " of instance " + instance.id +
              " was rewritten with the same object; serving its current content");
}

RestAnswer RestApi::Get(const std::string& uri, Reading reading) const
{
  const std::vector<std::string> parts = SplitPath(uri);
  for (const std::string& part : parts)
  {
    if (part.empty())
    {
      return Text(404, "Unknown resource");
    }
  }

  if (parts.size() == 1 && parts[0] == "studies")
  {
    return GetDocument(uri, "Unknown resource");
  }
  if (parts.size() == 2 && parts[0] == "studies")
  {
    return GetDocument(uri, "Unknown study");
  }
  if (parts.size() == 2 && parts[0] == "series")
  {
    return GetDocument(uri, "Unknown series");
  }
  if (parts.size() == 2 && parts[0] == "instances")
  {
    return GetDocument(uri, "Unknown instance");
  }
  if (parts.size() == 3 && parts[0] == "instances" && parts[2] == "file")
  {
    return GetInstanceFile(parts[1], reading);
  }
  if (parts.size() == 3 && parts[0] == "instances" && parts[2] == "preview")
  {
    return GetInstancePreview(parts[1]);
  }
  return Text(404, "Unknown resource");
}

RestAnswer RestApi::GetDocument(const std::string& uri, const char* unknown) const
{
  const std::shared_ptr<const std::string> document = FindDocument(uri);
  if (document == nullptr)
  {
    return Text(404, unknown);
  }
  RestAnswer answer;
  answer.status = 200;
  answer.body = *document;
  answer.mimeType = "application/json";
  return answer;
}

RestAnswer RestApi::GetInstanceFile(const std::string& id, Reading reading) const
{
  return ReadInstanceFile(id, [reading](const InstanceRecord& instance,
                                        const std::shared_ptr<StoreFile>& file, RestAnswer& answer,
                                        std::string& change) {
    // Whatever its identity says, the bytes must be of this object.
    if (file->GetIdentity().size <= heldFileSize)
    {
      if (!file->ReadAll(answer.body, change) ||
          !DicomStore::HoldsInstance(instance, answer.body, change))
      {
        return false;
      }
    }
    else
    {
      std::string start;
      if (!DicomStore::HoldsInstance(instance, *file, start, change))
      {
        return false;
      }
      // A slow client must not hold a writer out: from here its identity,
      // checked after every piece, cuts the answer off.
      if (reading == Reading::AsSent)
      {
        file->ReleaseLease();
      }
      answer.source = std::make_shared<StoreFileSource>(instance, file, std::move(start));
    }
    answer.status = 200;
    answer.mimeType = "application/dicom";
    answer.version = file->GetIdentity();
    return true;
  });
}

RestAnswer RestApi::GetInstancePreview(const std::string& id) const
{
  return ReadInstanceFile(id, [this, &id](const InstanceRecord& instance,
                                          const std::shared_ptr<StoreFile>& file,
                                          RestAnswer& answer, std::string& change) {
    std::string problem;
    DicomUids held;
    const PreviewStatus rendered =
      RenderPreview(file->GetOpenedPath(), static_cast<uint64_t>(file->GetIdentity().size),
                    previewMemory_, answer.body, problem, held);
    // The toolkit read the file in pieces: all of them must be of one version.
    if (!file->IsUnchanged())
    {
      change = "written to while being read";
      return false;
    }
    // A file the toolkit could read must hold this object, whatever its
    // identity says.
    if (rendered != PreviewStatus::Failed || !held.sop.empty())
    {
      change = DicomStore::DescribeOtherObject(instance, held);
      if (!change.empty())
      {
        return false;
      }
    }
    switch (rendered)
    {
      case PreviewStatus::Rendered:
        answer.status = 200;
        answer.mimeType = "image/png";
        break;
      case PreviewStatus::NoPixelData:
        answer = Text(404, "This instance has no preview: " + problem);
        break;
      case PreviewStatus::TooLarge:
      case PreviewStatus::Failed:
      default:
        ReportPreviewFailure(id, problem);
        answer = Text(415, "Cannot render a preview of this instance: " + problem);
        break;
    }
    return true;
  });
}

void RestApi::ReportPreviewFailure(const std::string& id, const std::string& problem) const
{
  const InstanceRecord* instance = store_.FindInstance(id);
  const std::string path = instance != nullptr ? instance->path : std::string("?");
  {
    std::lock_guard<std::mutex> lock(previewFailuresMutex_);
    if (!previewFailures_.insert(id).second)
    {
      return;
    }
  }
  LogHostWarning("No preview of instance " + id + " (" + path + "): " + problem);
}

RestAnswer RestApi::ReadInstanceFile(const std::string& id, const FileReader& read) const
{
  const InstanceRecord* instance = store_.FindInstance(id);
  if (instance == nullptr)
  {
    return Text(404, "Unknown instance");
  }
  auto file = std::make_shared<StoreFile>();
  DicomHeader header;
  std::string change;
  const FileCheck check = store_.OpenInstanceFile(*instance, *file, header, change);
  if (check == FileCheck::Refused)
  {
    return Refuse(*instance, change);
  }
  if (!file->HasLease() && !leaseWarned_.exchange(true))
  {
    LogHostWarning("Store files are read without a lease (" +
                   std::string(std::strerror(file->GetLeaseError())) +
                   "): a writer that rewrites a file in place while it is read can tear that answer");
  }
  RestAnswer answer;
  if (!read(*instance, file, answer, change))
  {
    return Refuse(*instance, change);
  }
  if (check == FileCheck::Changed)
  {
    TakeNewVersion(*instance, *file, header);
  }
  return answer;
}
