// The host's REST resources: the JSON documents of studies, series and
// instances, the DICOM files and their previews.
#include "RestApi.h"

#include "PreviewRenderer.h"

#include <json/json.h>

#include <fstream>
#include <iterator>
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

  RestAnswer JsonAnswer(const Json::Value& document)
  {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["emitUTF8"] = false;  // escapes non-ASCII, and replaces invalid bytes
    RestAnswer answer;
    answer.status = 200;
    answer.body = Json::writeString(builder, document) + "\n";
    answer.mimeType = "application/json";
    return answer;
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
    return GetStudies();
  }
  if (parts.size() == 2 && parts[0] == "studies")
  {
    return GetStudy(parts[1]);
  }
  if (parts.size() == 2 && parts[0] == "series")
  {
    return GetSeries(parts[1]);
  }
  if (parts.size() == 2 && parts[0] == "instances")
  {
    return GetInstance(parts[1]);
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

RestAnswer RestApi::GetStudies() const
{
  return JsonAnswer(Ids(store_.GetStudyIds()));
}

RestAnswer RestApi::GetStudy(const std::string& id) const
{
  const StudyRecord* study = store_.FindStudy(id);
  if (study == nullptr)
  {
    return Text(404, "Unknown study");
  }
  Json::Value document(Json::objectValue);
  document["ID"] = study->id;
  document["MainDicomTags"] = Tags(study->mainTags);
  document["Series"] = Ids(study->seriesIds);
  return JsonAnswer(document);
}

RestAnswer RestApi::GetSeries(const std::string& id) const
{
  const SeriesRecord* series = store_.FindSeries(id);
  if (series == nullptr)
  {
    return Text(404, "Unknown series");
  }
  Json::Value document(Json::objectValue);
  document["ID"] = series->id;
  document["ParentStudy"] = series->studyId;
  document["MainDicomTags"] = Tags(series->mainTags);
  document["Instances"] = Ids(series->instanceIds);
  return JsonAnswer(document);
}

RestAnswer RestApi::GetInstance(const std::string& id) const
{
  const InstanceRecord* instance = store_.FindInstance(id);
  if (instance == nullptr)
  {
    return Text(404, "Unknown instance");
  }
  Json::Value document(Json::objectValue);
  document["ID"] = instance->id;
  document["ParentSeries"] = instance->seriesId;
  document["MainDicomTags"] = Tags(instance->mainTags);
  return JsonAnswer(document);
}

RestAnswer RestApi::GetInstanceFile(const std::string& id) const
{
  const InstanceRecord* instance = store_.FindInstance(id);
  if (instance == nullptr)
  {
    return Text(404, "Unknown instance");
  }
  std::ifstream file(instance->path, std::ios::binary);
  if (!file.is_open())
  {
    return Text(500, "Cannot read the file of this instance");
  }
  RestAnswer answer;
  answer.body.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  if (file.bad())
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
