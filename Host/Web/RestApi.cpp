// The host's REST resources: which URI names which document, file or
// preview.
#include "Web/RestApi.h"

#include "Web/InstanceFileAnswer.h"
#include "Web/JsonDocuments.h"
#include "Web/RestText.h"

#include <vector>

namespace
{
  // Cuts at each slash after the leading one and keeps empty parts: "/instances/ID/file" gives
  // "instances", "ID" and "file", while "/studies/" gives "studies" and "". A URI that is empty or
  // lacks the leading slash gives no parts, which match no route in Get and so end in its last
  // 404.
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
      // After a trailing slash, start equals uri.size(), which substr accepts, returning an empty
      // string.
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

// Members are built in declaration order, so documents_ must stay declared ahead of files_, which
// receives it while it is still empty.
RestApi::RestApi(DicomStore& store, uint64_t previewMemory)
  : store_(store), files_(store, documents_), previews_(store, previewMemory)
{
  documents_.Set("/studies", IdsDocument(store_.GetStudyIds()));
  for (const std::string& studyId : store_.GetStudyIds())
  {
    const StudyRecord* study = store_.FindStudy(studyId);
    // Keys are whole URIs, so Get can look up the uri it was given unchanged.
    documents_.Set("/studies/" + study->id, StudyDocument(*study, study->mainTags));
    for (const std::string& seriesId : study->seriesIds)
    {
      const SeriesRecord* series = store_.FindSeries(seriesId);
      documents_.Set("/series/" + series->id, SeriesDocument(*series, series->mainTags));
      for (const std::string& instanceId : series->instanceIds)
      {
        const InstanceRecord* instance = store_.FindInstance(instanceId);
        documents_.Set("/instances/" + instance->id, InstanceDocument(*instance, instance->mainTags));
      }
    }
  }
}

std::shared_ptr<const std::string> RestApi::FindDocument(const std::string& uri) const
{
  return documents_.Find(uri);
}

RestAnswer RestApi::Get(const std::string& uri, Reading reading)
{
  const std::vector<std::string> parts = SplitPath(uri);
  // Must run before the routes: "/instances//file" has three parts and would otherwise reach the
  // file route with an empty ID.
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
    // Only this route passes reading on.
    return AnswerInstanceFile(files_, parts[1], reading);
  }
  if (parts.size() == 3 && parts[0] == "instances" && parts[2] == "preview")
  {
    return previews_.Answer(files_, parts[1]);
  }
  return Text(404, "Unknown resource");
}

// An ID counts as known when its document exists; the store is not asked.
RestAnswer RestApi::GetDocument(const std::string& uri, const char* unknown) const
{
  // Holding the pointer keeps the text valid during the copy below, even if the document is
  // rewritten meanwhile.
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
