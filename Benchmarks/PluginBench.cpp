/*
 * Sets up a store of JSON documents in the lean host and sends the plugin WADO requests against
 * it. BenchStore composes the study, series and instance documents, registers them under their
 * REST URIs and records which of them a request for the last study needs. PluginSession then
 * initialises the plugin on that host, which is when the route callback gets registered, and each
 * Request calls it directly with the arguments as C arrays. Objects and previews belong in the
 * store before requests run, and the store must outlive the session.
 */
#include "PluginBench.h"

#include "KelvaneCPlugin.h"

#include <json/writer.h>

#include <cstdio>
#include <stdexcept>

std::string HostJson(const Json::Value& document)
{
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  builder["emitUTF8"] = false;
  return Json::writeString(builder, document) + "\n";
}

namespace
{
  std::string Uid(const char* root, size_t index)
  {
    return std::string("1.2.826.0.1.3680043.10.543.") + root + "." + std::to_string(index + 1);
  }

  // Only the first letter of kind goes in, as hex: Id("instance", 0) is
  // "00000001-000000be-00000069-00000000". Study and series ids of one index are therefore equal
  // text, and the URI prefix tells their documents apart.
  std::string Id(const char* kind, size_t index)
  {
    char text[64];
    std::snprintf(text, sizeof(text), "%08zx-%08x-0000%04x-00000000", index + 1, 0xbe, kind[0]);
    return text;
  }
}

BenchStore::BenchStore(size_t studyCount)
{
  Json::Value studies(Json::arrayValue);
  std::vector<std::string> studyDocuments;
  std::vector<std::string> lastUris;
  for (size_t i = 0; i < studyCount; i++)
  {
    const std::string studyId = Id("study", i), seriesId = Id("series", i),
                      instanceId = Id("instance", i);
    const std::string studyUID = Uid("1", i), seriesUID = Uid("2", i), objectUID = Uid("3", i);
    studies.append(studyId);

    Json::Value study(Json::objectValue);
    study["ID"] = studyId;
    study["MainDicomTags"]["StudyInstanceUID"] = studyUID;
    study["MainDicomTags"]["PatientName"] = "BENCH^PATIENT" + std::to_string(i);
    study["MainDicomTags"]["PatientID"] = "P" + std::to_string(i);
    study["MainDicomTags"]["StudyDate"] = "20260101";
    study["MainDicomTags"]["StudyDescription"] = "Benchmark study";
    // Appending to a member that does not exist yet makes it an array.
    study["Series"].append(seriesId);

    Json::Value series(Json::objectValue);
    series["ID"] = seriesId;
    series["ParentStudy"] = studyId;
    series["MainDicomTags"]["SeriesInstanceUID"] = seriesUID;
    series["MainDicomTags"]["Modality"] = "CT";
    series["MainDicomTags"]["SeriesNumber"] = "1";
    series["Instances"].append(instanceId);

    Json::Value instance(Json::objectValue);
    instance["ID"] = instanceId;
    instance["ParentSeries"] = seriesId;
    instance["MainDicomTags"]["SOPInstanceUID"] = objectUID;
    instance["MainDicomTags"]["InstanceNumber"] = "1";
    instance["MainDicomTags"]["SOPClassUID"] = "1.2.840.10008.5.1.4.1.1.2";

    const std::string studyText = HostJson(study), seriesText = HostJson(series),
                      instanceText = HostJson(instance);
    host_.SetRest("/studies/" + studyId, studyText);
    host_.SetRest("/series/" + seriesId, seriesText);
    host_.SetRest("/instances/" + instanceId, instanceText);
    studyDocuments.push_back(studyText);
    fetchedUris_.push_back("/studies/" + studyId);

    // Only the last study becomes the target, so only its series and instance count as fetched.
    // With a studyCount of 0 the target stays empty.
    if (i + 1 == studyCount)
    {
      target_ = BenchObject{studyUID, seriesUID, objectUID, instanceId};
      fetched_.push_back(seriesText);
      fetched_.push_back(instanceText);
      lastUris = {"/series/" + seriesId, "/instances/" + instanceId};
    }
  }
  const std::string list = HostJson(studies);
  host_.SetRest("/studies", list);
  // Puts the earlier fetches in front, in reverse order of insertion: studies first, then the list
  // before them. For 3 studies both vectors end with 6 entries, list, 3 studies, series, instance,
  // and the same index means the same document in each.
  fetched_.insert(fetched_.begin(), studyDocuments.begin(), studyDocuments.end());
  fetched_.insert(fetched_.begin(), list);
  fetchedUris_.insert(fetchedUris_.begin(), "/studies");
  fetchedUris_.insert(fetchedUris_.end(), lastUris.begin(), lastUris.end());
}

void BenchStore::SetDicom(const std::string& bytes)
{
  host_.SetDicom(target_.instanceId, bytes);
}

void BenchStore::SetPreview(const std::string& png)
{
  host_.SetRest("/instances/" + target_.instanceId + "/preview", png);
}

PluginSession::PluginSession(BenchStore& store) : store_(store)
{
  if (KelvanePluginInitialize(store_.Host().Context()) != 0)
  {
    // Throwing from the constructor means the destructor does not run, so a failed start is not
    // followed by a finalise.
    throw std::runtime_error("the plugin did not initialise");
  }
}

PluginSession::~PluginSession()
{
  KelvanePluginFinalize();
}

int32_t PluginSession::Request(const std::string& contentType)
{
  return Request(contentType, {});
}

int32_t PluginSession::Request(const std::string& contentType,
                               const std::vector<std::pair<std::string, std::string> >& arguments)
{
  const BenchObject& target = store_.Target();
  // Keys and values run in parallel and hold bare pointers into the target and the arguments,
  // which stay alive until the callback returns.
  std::vector<const char*> keys = {"requestType", "studyUID", "seriesUID", "objectUID"};
  std::vector<const char*> values = {"WADO", target.studyUID.c_str(), target.seriesUID.c_str(),
                                     target.objectUID.c_str()};
  if (!contentType.empty())
  {
    keys.push_back("contentType");
    values.push_back(contentType.c_str());
  }
  for (const auto& argument : arguments)
  {
    keys.push_back(argument.first.c_str());
    values.push_back(argument.second.c_str());
  }
  KelvanePluginHttpRequest record{};
  record.method = KelvanePluginHttpMethod_Get;
  // The array pointers are taken only after the last push_back, since growing a vector moves its
  // storage.
  record.getCount = static_cast<uint32_t>(keys.size());
  record.getKeys = keys.data();
  record.getValues = values.data();
  record.body = "";
  // Only the flag is reset; body and mimeType hold the previous answer until they are written
  // again.
  answer_.answered = false;
  return store_.Host().Callback()(reinterpret_cast<KelvanePluginRestOutput*>(&answer_), "/wado",
                                  &record);
}
