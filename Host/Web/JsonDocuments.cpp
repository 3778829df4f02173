/*
 * Builds the JSON texts for id lists, studies, series and instances. Each document starts as a
 * tree with its id and tags, gains the links to its parent or children, and is turned into text by
 * one shared writer.
 */
#include "Web/JsonDocuments.h"

#include <json/json.h>

namespace
{
  std::string JsonText(const Json::Value& document)
  {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["emitUTF8"] = false;  // escapes non-ASCII, and replaces invalid bytes
    // writeString ends without a line break, so one is added.
    return Json::writeString(builder, document) + "\n";
  }

  Json::Value Tags(const DicomTags& tags)
  {
    // Typed as an object from the start, so that no tags give {} and not null.
    Json::Value object(Json::objectValue);
    for (const auto& tag : tags)
    {
      object[tag.first] = tag.second;
    }
    return object;
  }

  Json::Value Ids(const std::vector<std::string>& ids)
  {
    // Typed as an array for the same reason: an empty list is written as [].
    Json::Value array(Json::arrayValue);
    for (const std::string& id : ids)
    {
      array.append(id);
    }
    return array;
  }

  // What the documents of every level hold; the writer orders the keys.
  Json::Value LevelDocument(const std::string& id, const DicomTags& tags)
  {
    Json::Value document(Json::objectValue);
    document["ID"] = id;
    document["MainDicomTags"] = Tags(tags);
    return document;
  }
}

std::string IdsDocument(const std::vector<std::string>& ids)
{
  return JsonText(Ids(ids));
}

// The tags are passed beside the record, not taken from it, so a rewritten file's new tags can be
// shown while id and children still come from the index. The series and instance documents work
// the same way.
std::string StudyDocument(const StudyRecord& study, const DicomTags& tags)
{
  Json::Value document = LevelDocument(study.id, tags);
  document["Series"] = Ids(study.seriesIds);
  return JsonText(document);
}

std::string SeriesDocument(const SeriesRecord& series, const DicomTags& tags)
{
  Json::Value document = LevelDocument(series.id, tags);
  document["ParentStudy"] = series.studyId;
  document["Instances"] = Ids(series.instanceIds);
  return JsonText(document);
}

std::string InstanceDocument(const InstanceRecord& instance, const DicomTags& tags)
{
  Json::Value document = LevelDocument(instance.id, tags);
  document["ParentSeries"] = instance.seriesId;
  return JsonText(document);
}
