/*
 * Collects JSON documents, raw bodies and failures by uri, then registers them with a FakeHost in
 * one go. Parents must be added before their children, since each child appends its id to the
 * parent's document. Nothing reaches the host before PublishTo(), so later changes to the builder
 * need another call.
 */
#include "StoreBuilder.h"

#include <json/writer.h>

namespace
{
  // Builds the part shared by the three levels: the id, and one identifying tag under
  // "MainDicomTags".
  Json::Value Resource(const std::string& id, const char* tag, const std::string& uid)
  {
    Json::Value document(Json::objectValue);
    document["ID"] = id;
    document["MainDicomTags"] = Json::Value(Json::objectValue);
    document["MainDicomTags"][tag] = uid;
    return document;
  }
}


std::string ToJson(const Json::Value& value)
{
  Json::StreamWriterBuilder builder;
  // An empty indentation makes the writer put everything on one line.
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}


StoreBuilder::StoreBuilder()
{
  // Starting from an explicit array makes a store without studies serve [] rather than null.
  documents_["/studies"] = Json::Value(Json::arrayValue);
}


StoreBuilder& StoreBuilder::Study(const std::string& id, const std::string& studyUID)
{
  Json::Value document = Resource(id, "StudyInstanceUID", studyUID);
  document["Series"] = Json::Value(Json::arrayValue);
  // Replaces any earlier document of this id, with its list of series, while the id is appended to
  // "/studies" once more.
  documents_["/studies/" + id] = document;
  documents_["/studies"].append(id);
  return *this;
}


StoreBuilder& StoreBuilder::Series(const std::string& studyId, const std::string& id, const std::string& seriesUID)
{
  Json::Value document = Resource(id, "SeriesInstanceUID", seriesUID);
  document["Instances"] = Json::Value(Json::arrayValue);
  document["ParentStudy"] = studyId;
  documents_["/series/" + id] = document;
  // operator[] creates what it does not find, so an unknown study would silently get a document
  // holding only "Series".
  documents_["/studies/" + studyId]["Series"].append(id);
  return *this;
}


StoreBuilder& StoreBuilder::Instance(const std::string& seriesId, const std::string& id, const std::string& sopUID)
{
  Json::Value document = Resource(id, "SOPInstanceUID", sopUID);
  document["ParentSeries"] = seriesId;
  documents_["/instances/" + id] = document;
  documents_["/series/" + seriesId]["Instances"].append(id);
  return *this;
}


StoreBuilder& StoreBuilder::Chain(const std::string& studyId, const std::string& studyUID,
                                  const std::string& seriesId, const std::string& seriesUID,
                                  const std::string& instanceId, const std::string& sopUID)
{
  return Study(studyId, studyUID).Series(studyId, seriesId, seriesUID).Instance(seriesId, instanceId, sopUID);
}


Json::Value& StoreBuilder::Document(const std::string& uri)
{
  // An unknown uri gets a null document here, and PublishTo() will serve it unless the caller
  // fills it.
  return documents_[uri];
}


StoreBuilder& StoreBuilder::Raw(const std::string& uri, const std::string& body)
{
  raw_[uri] = body;
  return *this;
}


StoreBuilder& StoreBuilder::Fail(const std::string& uri, int32_t result)
{
  failures_[uri] = result;
  return *this;
}


void StoreBuilder::PublishTo(FakeHost& host) const
{
  // The order matters when one uri is in several maps: the document is set first, then the raw
  // body, then the failure.
  for (const auto& document : documents_)
  {
    host.SetRest(document.first, ToJson(document.second));
  }
  for (const auto& body : raw_)
  {
    host.SetRest(body.first, body.second);
  }
  for (const auto& failure : failures_)
  {
    host.FailRest(failure.first, failure.second);
  }
}
