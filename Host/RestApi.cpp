// The host's REST resources: the JSON documents of studies, series and
// instances, the DICOM files and their previews.
#include "RestApi.h"

#include "PreviewRenderer.h"

#include <json/json.h>

#include <cstdio>
#include <sys/stat.h>
#include <vector>

namespace
{
  // Builds the plain-text answers used for errors; the line break is added here, so callers pass
  // the line without one.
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

  // A tag name occurring twice would keep its last value, since each assignment replaces the one
  // before.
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
    // Starting as an array makes an empty list print as [] instead of null.
    Json::Value array(Json::arrayValue);
    for (const std::string& id : ids)
    {
      array.append(id);
    }
    return array;
  }

  // One read of the file's size, not a byte-by-byte copy through a stream.
  bool ReadWholeFile(const std::string& path, std::string& bytes)
  {
    // The size is taken from the opened file, not from its path, so both belong to the same file
    // even if the path is replaced meanwhile. Anything but a regular file, such as a directory, is
    // refused.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
    {
      return false;
    }
    struct stat status;
    bool read = ::fstat(::fileno(file), &status) == 0 && S_ISREG(status.st_mode);
    if (read)
    {
      bytes.resize(static_cast<size_t>(status.st_size));
      // An empty file is settled without fread, which returns 0 for a size of 0 and would look
      // like a failure. Reading one item of the full size is all or nothing, so a file that shrank
      // since fstat fails.
      read = bytes.empty() || std::fread(&bytes[0], bytes.size(), 1, file) == 1;
      // A file that grew meanwhile: the rest too, as the stream copy did.
      char more[65536];
      size_t extra = 0;
      while (read && (extra = std::fread(more, 1, sizeof(more), file)) > 0)
      {
        bytes.append(more, extra);
      }
      // fread returns 0 both at the end and on an error; only ferror tells them apart.
      read = read && !std::ferror(file);
    }
    std::fclose(file);
    return read;
  }

  // Keeps empty pieces so that the caller can refuse them: "/instances/x/file" gives three parts,
  // "/studies/" gives "studies" and an empty one, and "/" gives a single empty one. A uri without
  // a leading slash gives no parts at all.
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

// Renders each JSON document once, walking from studies down to series and instances, and keys it
// by the uri that requests it. Later requests only look texts up, so a change to the store after
// this point would not show. Ids listed by a parent must resolve in the store, since the records
// found are used directly.
RestApi::RestApi(const DicomStore& store) : store_(store)
{
  documents_["/studies"] = JsonText(Ids(store_.GetStudyIds()));
  for (const std::string& studyId : store_.GetStudyIds())
  {
    const StudyRecord* study = store_.FindStudy(studyId);
    Json::Value studyDocument(Json::objectValue);
    studyDocument["ID"] = study->id;
    studyDocument["MainDicomTags"] = Tags(study->mainTags);
    studyDocument["Series"] = Ids(study->seriesIds);
    documents_["/studies/" + study->id] = JsonText(studyDocument);

    for (const std::string& seriesId : study->seriesIds)
    {
      const SeriesRecord* series = store_.FindSeries(seriesId);
      Json::Value seriesDocument(Json::objectValue);
      seriesDocument["ID"] = series->id;
      seriesDocument["ParentStudy"] = series->studyId;
      seriesDocument["MainDicomTags"] = Tags(series->mainTags);
      seriesDocument["Instances"] = Ids(series->instanceIds);
      documents_["/series/" + series->id] = JsonText(seriesDocument);

      for (const std::string& instanceId : series->instanceIds)
      {
        const InstanceRecord* instance = store_.FindInstance(instanceId);
        Json::Value instanceDocument(Json::objectValue);
        instanceDocument["ID"] = instance->id;
        instanceDocument["ParentSeries"] = instance->seriesId;
        instanceDocument["MainDicomTags"] = Tags(instance->mainTags);
        documents_["/instances/" + instance->id] = JsonText(instanceDocument);
      }
    }
  }
}

// The uri must equal a key exactly. The pointer refers to the text held in documents_ and is null
// for an unknown uri.
const std::string* RestApi::FindDocument(const std::string& uri) const
{
  const auto found = documents_.find(uri);
  return found == documents_.end() ? nullptr : &found->second;
}

// Chooses by the number of parts and the first and last names. Empty parts are refused first, so
// "/studies/" gets 404 and is not taken for a study with an empty id. A uri without a leading
// slash has no parts, matches no case and ends at the last 404.
RestAnswer RestApi::Get(const std::string& uri) const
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
    return GetInstanceFile(parts[1]);
  }
  if (parts.size() == 3 && parts[0] == "instances" && parts[2] == "preview")
  {
    return GetInstancePreview(parts[1]);
  }
  return Text(404, "Unknown resource");
}

// unknown is the 404 line, chosen by the caller to name the kind of resource that was asked for.
RestAnswer RestApi::GetDocument(const std::string& uri, const char* unknown) const
{
  const std::string* document = FindDocument(uri);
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

RestAnswer RestApi::GetInstanceFile(const std::string& id) const
{
  const InstanceRecord* instance = store_.FindInstance(id);
  if (instance == nullptr)
  {
    return Text(404, "Unknown instance");
  }
  RestAnswer answer;
  // The file is read anew for each request, so one removed after indexing gives 500 although its
  // instance is still known. Whatever part was read is dropped with this answer.
  if (!ReadWholeFile(instance->path, answer.body))
  {
    return Text(500, "Cannot read the file of this instance");
  }
  answer.status = 200;
  answer.mimeType = "application/dicom";
  return answer;
}

RestAnswer RestApi::GetInstancePreview(const std::string& id) const
{
  const InstanceRecord* instance = store_.FindInstance(id);
  if (instance == nullptr)
  {
    return Text(404, "Unknown instance");
  }
  RestAnswer answer;
  std::string problem;
  // Only a rendered preview uses answer; the other cases build a fresh text, so nothing left in
  // its body is sent. A missing image is a 404, as the preview does not exist, while an image that
  // cannot be rendered is a 415; both pass on the renderer's reason.
  switch (RenderPreview(instance->path, answer.body, problem))
  {
    case PreviewStatus::Rendered:
      answer.status = 200;
      answer.mimeType = "image/png";
      return answer;
    case PreviewStatus::NoPixelData:
      return Text(404, "This instance has no preview: " + problem);
    case PreviewStatus::Failed:
    default:
      return Text(415, "Cannot render a preview of this instance: " + problem);
  }
}
