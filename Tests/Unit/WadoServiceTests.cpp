/*
 * Sends WADO requests to the plugin through a recording host and checks the answer, the log lines
 * and the exact order of the calls. A StoreBuilder describes studies, series and instances as JSON
 * documents; PublishTo hands them to the host, so changes to the store come before it and the
 * request after it. The request walks from the study list down to one instance, fetches its file
 * and answers with it. Afterwards the tests read the host's record of GETs, file fetches, logs and
 * answers. The later suites bend single documents out of shape to see which ones the walk skips
 * and which end the request.
 */
#include "PluginFixture.h"
#include "SampleFiles.h"

#include "WadoService.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace
{
  // Compared as whole lists, so order and repeated fetches count too.
  typedef std::vector<std::string> Uris;

  // Takes its first list by value, so the shared constants below stay as they are.
  Uris Concat(Uris a, const Uris& b)
  {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  // Logged first even for a request that then fails validation.
  const LogLine processing = Warning("Processing a WADO request");
  const LogLine invalid = Error("Invalid WADO request");
  const LogLine notFound = Error("Unable to find this instance in the Kelvane store");

  // Three studies; the third holds two series, the second of which holds
  // three instances.
  //   st1 "1.1"  - se11 "1.1.1"  - in111 "1.1.1.1"
  //   st2 "1.2"
  //   st3 "1.3"  - se31 "1.3.1"
  //              - se32 "1.3.2"  - in321 "1.3.2.1", in322 "1.3.2.2", in323 "1.3.2.3"
  const Uris allStudies{ "/studies", "/studies/st1", "/studies/st2", "/studies/st3" };
  // Both belong to st3. A walk that matches st1 does not fetch them.
  const Uris bothSeries{ "/series/se31", "/series/se32" };
  const Uris threeInstances{ "/instances/in321", "/instances/in322", "/instances/in323" };
  // Nine GETs, 4 + 2 + 3, made when the match is the last entry at every level. It must stay below
  // the lists it joins, since objects at namespace scope are initialised in the order of their
  // definitions.
  const Uris fullWalk = Concat(Concat(allStudies, bothSeries), threeInstances);

  class WadoTest : public PluginTest
  {
  protected:
    // Filled by SetUp but not yet published: each test calls PublishTo itself, after its own
    // changes.
    StoreBuilder store_;

    void SetUp() override
    {
      PluginTest::SetUp();
      store_.Study("st1", "1.1").Series("st1", "se11", "1.1.1").Instance("se11", "in111", "1.1.1.1")
            .Study("st2", "1.2")
            .Study("st3", "1.3").Series("st3", "se31", "1.3.1").Series("st3", "se32", "1.3.2")
            .Instance("se32", "in321", "1.3.2.1").Instance("se32", "in322", "1.3.2.2")
            .Instance("se32", "in323", "1.3.2.3");
      // in321 gets no file, so a test that fetched it by mistake would not get an answer it could
      // take for the right one.
      for (const char* id : { "in111", "in322", "in323" })
      {
        host_.SetDicom(id, FileOf(id));
      }
    }

    // The three instances with files have different contents, so a mix-up between them shows in
    // the body.
    static std::string FileOf(const std::string& instanceId)
    {
      return instanceId == "in111" ? GeneratedDicom()
           : instanceId == "in322" ? std::string("in322 bytes")
           : ReadSampleDicom("CT_small.dcm");
    }

    // A refusal is the result -1 together with no answer at all; either alone would not do.
    void ExpectRefused(int32_t result)
    {
      EXPECT_EQ(-1, result);
      EXPECT_TRUE(host_.Answers().empty());
    }

    void ExpectDicomAnswer(int32_t result, const std::string& bytes)
    {
      EXPECT_EQ(0, result);
      const std::vector<Answer> answers = host_.Answers();
      // ASSERT leaves this helper, not the calling test, and keeps the lines below from indexing
      // an empty list.
      ASSERT_EQ(1u, answers.size());
      EXPECT_EQ(Output(), answers[0].output);
      EXPECT_EQ("application/dicom", answers[0].mimeType);
      EXPECT_EQ(bytes.size(), answers[0].size);
      // Compared inside EXPECT_TRUE so that a failure does not print a whole binary file.
      EXPECT_TRUE(answers[0].body == bytes) << "the body differs from the file";
      // An empty file must be answered with a null body pointer, any other with a real one.
      EXPECT_EQ(bytes.empty(), answers[0].bodyNull);
    }
  };


  TEST_F(WadoTest, AnswersTheDicomFileAfterWalkingTheStoreInOrder)
  {
    store_.PublishTo(host_);
    const std::string file = ReadSampleDicom("CT_small.dcm");
    ExpectDicomAnswer(Run(WadoPairs("1.3", "1.3.2", "1.3.2.3", "application/dicom")), file);

    // Prologue gives the four warning lines that a valid request logs with its three UIDs;
    // equality also rules out further lines.
    EXPECT_EQ(Prologue("1.3", "1.3.2", "1.3.2.3"), host_.Logs());
    EXPECT_EQ(fullWalk, host_.Gets());
    ASSERT_EQ(1 + 3 + 2 + 3u, host_.Gets().size());

    // The full sequence of 15 calls: 4 warnings, 9 GETs, 1 file fetch and 1 answer. The log lines
    // come before the first GET, and the file is not fetched until the walk is complete.
    std::vector<int32_t> codes(4, _KelvanePluginService_LogWarning);
    codes.insert(codes.end(), 9, _KelvanePluginService_RestApiGet);
    codes.push_back(_KelvanePluginService_GetDicomForInstance);
    codes.push_back(_KelvanePluginService_AnswerBuffer);
    EXPECT_EQ(codes, host_.Codes());
    EXPECT_EQ("in323", host_.CallsWithCode(_KelvanePluginService_GetDicomForInstance).at(0).instanceId);
    // Nine JSON documents and one file: each successful fetch hands out one block.
    EXPECT_EQ(10u, host_.BlocksHandedOut());
  }


  struct WalkCase
  {
    const char* name;
    Query::Pairs pairs;
    Uris gets;
    std::string instanceId;
    // Kept apart from the pairs because a repeated key makes them differ: with studyUID given as
    // 9.9 and later as 1.1, the log must show 1.1.
    std::string loggedStudyUID;
  };

  class WadoWalkTest : public WadoTest, public testing::WithParamInterface<WalkCase>
  {
  };

  // The walk stops at the first match on each level, so entries after it must not appear among the
  // GETs.
  TEST_P(WadoWalkTest, FetchesOnlyUpToEachMatch)
  {
    store_.PublishTo(host_);
    const WalkCase& c = GetParam();
    const int32_t result = Run(c.pairs);
    EXPECT_EQ(c.gets, host_.Gets());

    const std::vector<ServiceCall> fetches = host_.CallsWithCode(_KelvanePluginService_GetDicomForInstance);
    // The index below needs exactly one fetch, hence ASSERT.
    ASSERT_EQ(1u, fetches.size());
    EXPECT_EQ(c.instanceId, fetches[0].instanceId);
    ExpectDicomAnswer(result, FileOf(c.instanceId));
    // Positions 2 and 3 must hold seriesUID and objectUID, in the cases written out by hand as
    // well as in those from WadoPairs.
    EXPECT_EQ(Prologue(c.loggedStudyUID, c.pairs[2].second, c.pairs[3].second), host_.Logs());
  }

  // The middle case makes 4 + 2 + 2 = 8 GETs and leaves in323 untouched. The duplicate case keeps
  // its second studyUID at the end of the list, which leaves the positions the test reads
  // unchanged.
  INSTANTIATE_TEST_SUITE_P(
    Cases, WadoWalkTest,
    testing::Values(
      WalkCase{ "FirstOfEachList", WadoPairs("1.1", "1.1.1", "1.1.1.1", "application/dicom"),
                { "/studies", "/studies/st1", "/series/se11", "/instances/in111" }, "in111", "1.1" },
      WalkCase{ "MiddleInstance", WadoPairs("1.3", "1.3.2", "1.3.2.2", "application/dicom"),
                Concat(Concat(allStudies, bothSeries), { "/instances/in321", "/instances/in322" }), "in322", "1.3" },
      WalkCase{ "LastOfEachList", WadoPairs("1.3", "1.3.2", "1.3.2.3", "application/dicom"), fullWalk, "in323", "1.3" },
      WalkCase{ "DuplicateKeyTakesTheLastValue",
                { { "requestType", "WADO" }, { "studyUID", "9.9" }, { "seriesUID", "1.1.1" },
                  { "objectUID", "1.1.1.1" }, { "contentType", "application/dicom" }, { "studyUID", "1.1" } },
                { "/studies", "/studies/st1", "/series/se11", "/instances/in111" }, "in111", "1.1" }),
    [](const testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });


  class WadoFileTest : public WadoTest, public testing::WithParamInterface<const char*>
  {
  };

  TEST_P(WadoFileTest, AnswersTheFileByteForByte)
  {
    const std::string name = GetParam();
    // "generated" and "empty" are words of this test; anything else is the name of a sample file.
    const std::string file = name == "generated" ? GeneratedDicom() : name == "empty" ? "" : ReadSampleDicom(name);
    // Replaces the file that SetUp gave to in323.
    host_.SetDicom("in323", file);
    store_.PublishTo(host_);
    ExpectDicomAnswer(Run(WadoPairs("1.3", "1.3.2", "1.3.2.3", "application/dicom")), file);
  }

  INSTANTIATE_TEST_SUITE_P(
    Files, WadoFileTest,
    testing::Values("CT_small.dcm", "MR_small_bigendian.dcm", "JPEG2000.dcm", "rtplan.dcm", "generated", "empty"),
    [](const testing::TestParamInfo<const char*>& info) {
      // GoogleTest accepts letters, digits and underscores in a name, so other characters become
      // underscores: "CT_small.dcm" turns into "CT_small_dcm". Two files that differ in such a
      // character alone would clash.
      std::string name;
      for (const char* p = info.param; *p != '\0'; p++)
      {
        // The cast matters: isalnum is undefined for a negative char other than EOF.
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      }
      return name;
    });


  // A request that must be refused, with its complete log and the GETs made before the refusal.
  struct RefusalCase
  {
    const char* name;
    Query::Pairs pairs;
    std::vector<LogLine> logs;
    Uris gets;
  };

  class WadoRefusalTest : public WadoTest, public testing::WithParamInterface<RefusalCase>
  {
  };

  TEST_P(WadoRefusalTest, RefusesWithItsLogLinesAndFetchesOnlyWhatItNeeds)
  {
    store_.PublishTo(host_);
    const RefusalCase& c = GetParam();
    ExpectRefused(Run(c.pairs));
    EXPECT_EQ(c.logs, host_.Logs());
    EXPECT_EQ(c.gets, host_.Gets());
    // Holds for a rejected content type too: it is turned down before the file is fetched.
    EXPECT_TRUE(host_.CallsWithCode(_KelvanePluginService_GetDicomForInstance).empty());
  }

  // A complete, valid request for in323 less one argument, so that the missing key is the one
  // reason for refusal. A key that is not there leaves the request complete.
  Query::Pairs Without(const std::string& key)
  {
    Query::Pairs pairs = WadoPairs("1.3", "1.3.2", "1.3.2.3", "application/dicom");
    for (auto it = pairs.begin(); it != pairs.end(); ++it)
    {
      if (it->first == key)
      {
        pairs.erase(it);
        // Needed, because erase invalidates the iterator that the loop would go on to advance.
        break;
      }
    }
    return pairs;
  }

  // Keeps the value and its position and changes the key alone, which shows that keys are matched
  // by case.
  Query::Pairs Renamed(const std::string& key, const std::string& newKey)
  {
    Query::Pairs pairs = WadoPairs("1.3", "1.3.2", "1.3.2.3", "application/dicom");
    for (auto& pair : pairs)
    {
      if (pair.first == key)
      {
        pair.first = newKey;
      }
    }
    return pairs;
  }

  // The given values are added at the end in their order, so the last one in the list is the last
  // in the request. With { "WADO", "wado" } the second counts and the request is refused.
  Query::Pairs WithRequestType(const std::vector<std::string>& values)
  {
    Query::Pairs pairs = Without("requestType");
    for (const std::string& value : values)
    {
      pairs.emplace_back("requestType", value);
    }
    return pairs;
  }

  const std::vector<LogLine> invalidLines{ processing, invalid };

  // The UIDs are given as they appear in the log, thus already escaped where the request held
  // control characters.
  std::vector<LogLine> NotFoundLines(const std::string& study, const std::string& series, const std::string& object)
  {
    return PrologueThen(study, series, object, { notFound });
  }

  // The cases fix the order of the checks. A missing or wrong argument is refused before any GET,
  // while an empty UID passes and simply finds nothing. An unsupported content type is reported
  // after the walk, so a missing instance asked for as image/png is logged as not found. UIDs are
  // compared exactly, blanks included, and under the matched parent: for series 1.3.1 the walk
  // ends at se31, which has no instances. A line feed is logged as a backslash and an n, so it
  // cannot start a log line of its own.
  INSTANTIATE_TEST_SUITE_P(
    Cases, WadoRefusalTest,
    testing::Values(
      RefusalCase{ "NoArguments", {}, invalidLines, {} },
      RefusalCase{ "WithoutRequestType", Without("requestType"), invalidLines, {} },
      RefusalCase{ "WithoutStudyUID", Without("studyUID"), invalidLines, {} },
      RefusalCase{ "WithoutSeriesUID", Without("seriesUID"), invalidLines, {} },
      RefusalCase{ "WithoutObjectUID", Without("objectUID"), invalidLines, {} },
      RefusalCase{ "RequestTypeInLowerCase", WithRequestType({ "wado" }), invalidLines, {} },
      RefusalCase{ "RequestTypeWithBlank", WithRequestType({ "WADO " }), invalidLines, {} },
      RefusalCase{ "RequestTypeEmpty", WithRequestType({ "" }), invalidLines, {} },
      RefusalCase{ "LastRequestTypeIsWrong", WithRequestType({ "WADO", "wado" }), invalidLines, {} },
      RefusalCase{ "KeyInOtherCase", Renamed("studyUID", "StudyUID"), invalidLines, {} },
      RefusalCase{ "UnknownStudy", WadoPairs("9.9", "1.3.2", "1.3.2.3", "application/dicom"),
                   NotFoundLines("9.9", "1.3.2", "1.3.2.3"), allStudies },
      RefusalCase{ "UnknownSeries", WadoPairs("1.3", "9.9", "1.3.2.3", "application/dicom"),
                   NotFoundLines("1.3", "9.9", "1.3.2.3"), Concat(allStudies, bothSeries) },
      RefusalCase{ "UnknownInstance", WadoPairs("1.3", "1.3.2", "9.9", "application/dicom"),
                   NotFoundLines("1.3", "1.3.2", "9.9"), fullWalk },
      RefusalCase{ "SeriesOfAnotherStudy", WadoPairs("1.3", "1.1.1", "1.1.1.1", "application/dicom"),
                   NotFoundLines("1.3", "1.1.1", "1.1.1.1"), Concat(allStudies, bothSeries) },
      RefusalCase{ "InstanceOfAnotherSeries", WadoPairs("1.3", "1.3.1", "1.3.2.1", "application/dicom"),
                   NotFoundLines("1.3", "1.3.1", "1.3.2.1"), Concat(allStudies, { "/series/se31" }) },
      RefusalCase{ "LeadingBlank", WadoPairs(" 1.3", "1.3.2", "1.3.2.3", "application/dicom"),
                   NotFoundLines(" 1.3", "1.3.2", "1.3.2.3"), allStudies },
      RefusalCase{ "TrailingBlank", WadoPairs("1.3", "1.3.2", "1.3.2.3 ", "application/dicom"),
                   NotFoundLines("1.3", "1.3.2", "1.3.2.3 "), fullWalk },
      RefusalCase{ "EmptyUIDPassesValidation", WadoPairs("", "1.3.2", "1.3.2.3", "application/dicom"),
                   NotFoundLines("", "1.3.2", "1.3.2.3"), allStudies },
      RefusalCase{ "ImageJpegInOtherCase", WadoPairs("1.3", "1.3.2", "1.3.2.3", "image/JPEG"),
                   PrologueThen("1.3", "1.3.2", "1.3.2.3", { Error("Unsupported WADO content type: image/JPEG") }),
                   fullWalk },
      RefusalCase{ "ImagePjpeg", WadoPairs("1.3", "1.3.2", "1.3.2.3", "image/pjpeg"),
                   PrologueThen("1.3", "1.3.2", "1.3.2.3", { Error("Unsupported WADO content type: image/pjpeg") }),
                   fullWalk },
      RefusalCase{ "ContentTypeForMissingInstance", WadoPairs("1.3", "1.3.2", "9.9", "image/png"),
                   NotFoundLines("1.3", "1.3.2", "9.9"), fullWalk },
      RefusalCase{ "EmptyContentType", WadoPairs("1.1", "1.1.1", "1.1.1.1", ""),
                   PrologueThen("1.1", "1.1.1", "1.1.1.1", { Error("Unsupported WADO content type: ") }),
                   { "/studies", "/studies/st1", "/series/se11", "/instances/in111" } },
      RefusalCase{ "ContentTypeInOtherCase", WadoPairs("1.1", "1.1.1", "1.1.1.1", "Application/DICOM"),
                   PrologueThen("1.1", "1.1.1", "1.1.1.1", { Error("Unsupported WADO content type: Application/DICOM") }),
                   { "/studies", "/studies/st1", "/series/se11", "/instances/in111" } },
      RefusalCase{ "ControlCharactersAreEscaped", WadoPairs("a\nERROR x", "1.3.2", "1.3.2.3", "application/dicom"),
                   NotFoundLines("a\\nERROR x", "1.3.2", "1.3.2.3"), allStudies },
      RefusalCase{ "EscapedContentType", WadoPairs("1.1", "1.1.1", "1.1.1.1", "x\r\n\x01y"),
                   PrologueThen("1.1", "1.1.1", "1.1.1.1", { Error("Unsupported WADO content type: x\\r\\n\\x01y") }),
                   { "/studies", "/studies/st1", "/series/se11", "/instances/in111" } }),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });


  TEST_F(WadoTest, NullRequestRecordIsARequestWithoutArguments)
  {
    store_.PublishTo(host_);
    // Must end like an empty argument list: the validation lines and no GET.
    ExpectRefused(Wado(Output(), "/wado", nullptr));
    EXPECT_EQ(invalidLines, host_.Logs());
    EXPECT_TRUE(host_.Gets().empty());
  }


  TEST_F(WadoTest, UrlMethodAndBodyAreNotConsulted)
  {
    store_.PublishTo(host_);
    // Needs a name, as the copy below is shallow and its arguments still point into this object.
    Query query(WadoPairs("1.1", "1.1.1", "1.1.1.1", "application/dicom"));
    // A copy, so the fields can be changed without touching the query.
    KelvanePluginHttpRequest request = *query.Record();
    request.method = KelvanePluginHttpMethod_Delete;
    request.body = nullptr;
    // A length without a body, like the group count below without groups: code that trusted either
    // would read through a null pointer.
    request.bodySize = 12345;
    request.groups = nullptr;
    request.groupsCount = 7;
    // The URL is null as well, while the arguments alone still lead to the file.
    ExpectDicomAnswer(Wado(Output(), nullptr, &request), GeneratedDicom());
  }


  class WadoDicomFailureTest : public WadoTest, public testing::WithParamInterface<int32_t>
  {
  };

  TEST_P(WadoDicomFailureTest, FailedFileFetchRefusesSilently)
  {
    // The parameter is the host's result code; any value but 0 must count as a failure, whatever
    // its sign.
    host_.FailDicom("in323", GetParam());
    store_.PublishTo(host_);
    ExpectRefused(Run(WadoPairs("1.3", "1.3.2", "1.3.2.3", "application/dicom")));
    // Nothing follows the prologue: a failed file fetch adds no error line, unlike an instance
    // that is not found.
    EXPECT_EQ(Prologue("1.3", "1.3.2", "1.3.2.3"), host_.Logs());
    // One attempt, without a retry.
    EXPECT_EQ(1u, host_.CallsWithCode(_KelvanePluginService_GetDicomForInstance).size());
    EXPECT_TRUE(host_.FreeErrors().empty()) << "the record of a failed call was handed back";
  }

  INSTANTIATE_TEST_SUITE_P(Results, WadoDicomFailureTest, testing::Values(1, -1));


  TEST_F(WadoTest, FailedCandidateFetchesAreSkipped)
  {
    // Spoils every candidate that the walk passes before st3, se32 and in323, through both failed
    // GETs and a body that is not JSON. The target's own documents stay whole, so the request must
    // still succeed.
    store_.Fail("/studies/st1", 1).Fail("/studies/st2", -1).Fail("/series/se31", 1)
          .Fail("/instances/in321", -1).Raw("/instances/in322", "<html>not json</html>");
    store_.PublishTo(host_);
    ExpectDicomAnswer(Run(WadoPairs("1.3", "1.3.2", "1.3.2.3", "application/dicom")), ReadSampleDicom("CT_small.dcm"));
    // The skipped candidates are still asked for once each, so the GETs are those of an
    // undisturbed store.
    EXPECT_EQ(fullWalk, host_.Gets());
    EXPECT_EQ(Prologue("1.3", "1.3.2", "1.3.2.3"), host_.Logs());
  }


  struct StoreCase
  {
    const char* name;
    // Fills an empty StoreBuilder; the test publishes it afterwards.
    std::function<void(StoreBuilder&)> build;
    Query::Pairs pairs;
    Uris gets;
    bool found;
  };

  class WadoStoreTest : public PluginTest, public testing::WithParamInterface<StoreCase>
  {
  };

  TEST_P(WadoStoreTest, WalksTheStoreAsItIs)
  {
    const StoreCase& c = GetParam();
    StoreBuilder store;
    c.build(store);
    store.PublishTo(host_);
    // Both files are there in every case, even if the store lacks the instance, so picking the
    // wrong one would give an answer and not pass unseen.
    host_.SetDicom("i1", "first");
    host_.SetDicom("i2", "second");

    const int32_t result = Run(c.pairs);
    EXPECT_EQ(c.gets, host_.Gets());
    const std::vector<LogLine> lines = host_.Logs();
    // Guards the call to back() below.
    ASSERT_FALSE(lines.empty());
    if (c.found)
    {
      EXPECT_EQ(0, result);
      // Just the four lines of the prologue.
      EXPECT_EQ(4u, lines.size());
      ASSERT_EQ(1u, host_.Answers().size());
    }
    else
    {
      EXPECT_EQ(-1, result);
      EXPECT_EQ(notFound, lines.back());
      EXPECT_TRUE(host_.Answers().empty());
    }
  }

  // The same UID on two studies with different contents, which tells apart a walk that stays with
  // the first match from one that tries the second as well.
  void TwoStudiesWithOneUID(StoreBuilder& store)
  {
    store.Study("st1", "7.7").Series("st1", "se1", "7.7.1").Instance("se1", "i1", "7.7.1.1")
         .Study("st2", "7.7").Series("st2", "se2", "7.7.2").Instance("se2", "i2", "7.7.2.1");
  }

  // The first study with a matching UID decides: 7.7.2 lies under the second 7.7 and is not found,
  // and st2 is not even fetched. Identifiers go into the path as they are, so blanks, dots,
  // question marks and percent signs are neither escaped nor decoded. Requests without a content
  // type appear where the walk fails before it would matter.
  INSTANTIATE_TEST_SUITE_P(
    Cases, WadoStoreTest,
    testing::Values(
      StoreCase{ "EmptyStore", [](StoreBuilder&) {}, WadoPairs("1", "2", "3"), { "/studies" }, false },
      StoreCase{ "StudyListFetchFails", [](StoreBuilder& s) { s.Chain("st", "1", "se", "2", "i1", "3").Fail("/studies", -1); },
                 WadoPairs("1", "2", "3"), { "/studies" }, false },
      StoreCase{ "StudyListIsNotJson", [](StoreBuilder& s) { s.Chain("st", "1", "se", "2", "i1", "3").Raw("/studies", "st"); },
                 WadoPairs("1", "2", "3"), { "/studies" }, false },
      StoreCase{ "DuplicateStudyUIDFirstWins", TwoStudiesWithOneUID,
                 WadoPairs("7.7", "7.7.2", "7.7.2.1", "application/dicom"),
                 { "/studies", "/studies/st1", "/series/se1" }, false },
      StoreCase{ "DuplicateStudyUIDMatchInFirst", TwoStudiesWithOneUID,
                 WadoPairs("7.7", "7.7.1", "7.7.1.1", "application/dicom"),
                 { "/studies", "/studies/st1", "/series/se1", "/instances/i1" }, true },
      StoreCase{ "IdentifiersAreAppendedUnchanged",
                 [](StoreBuilder& s) { s.Chain("a b/../c?d", "1", "se%20x", "2", "i1", "3"); },
                 WadoPairs("1", "2", "3", "application/dicom"),
                 { "/studies", "/studies/a b/../c?d", "/series/se%20x", "/instances/i1" }, true }),
    [](const testing::TestParamInfo<StoreCase>& info) { return std::string(info.param.name); });


  // A tag (or its whole "MainDicomTags") missing at one level reads as "":
  // level (study, series, instance), whole object removed, empty UID asked.
  class WadoMissingTagTest : public PluginTest, public testing::WithParamInterface<std::tuple<int, bool, bool> >
  {
  };

  TEST_P(WadoMissingTagTest, MatchesOnlyAnEmptyUID)
  {
    // Index into both arrays below and into the UIDs asked for, so the three must keep the same
    // order.
    const int level = std::get<0>(GetParam());
    const bool wholeObject = std::get<1>(GetParam());
    const bool askEmpty = std::get<2>(GetParam());
    static const char* const uris[] = { "/studies/st", "/series/se", "/instances/i1" };
    static const char* const tags[] = { "StudyInstanceUID", "SeriesInstanceUID", "SOPInstanceUID" };

    StoreBuilder store;
    store.Chain("st", "1", "se", "1.1", "i1", "1.1.1");
    // A reference into the builder's own document, so the edits below change what gets published.
    Json::Value& document = store.Document(uris[level]);
    if (wholeObject)
    {
      document.removeMember("MainDicomTags");
    }
    else
    {
      document["MainDicomTags"].removeMember(tags[level]);
    }
    store.PublishTo(host_);
    host_.SetDicom("i1", "file");

    std::string uids[] = { "1", "1.1", "1.1.1" };
    // The other two levels keep their matching UIDs, so this one decides. For level 1 the request
    // asks for "1", "" and "1.1.1" and succeeds; with "x" in the middle it finds nothing.
    uids[level] = askEmpty ? "" : "x";
    const int32_t result = Run(WadoPairs(uids[0], uids[1], uids[2], "application/dicom"));
    EXPECT_EQ(askEmpty ? 0 : -1, result);
    EXPECT_EQ(askEmpty ? 1u : 0u, host_.Answers().size());
  }

  // Gives 3 * 2 * 2 = 12 cases. Combine fills the tuple in this order: level, whole object, empty
  // UID.
  INSTANTIATE_TEST_SUITE_P(Levels, WadoMissingTagTest,
                           testing::Combine(testing::Values(0, 1, 2), testing::Bool(), testing::Bool()));


  // Documents in shapes the host is not expected to give.
  struct ShapeCase
  {
    const char* name;
    // Edits a finished chain of one study, one series and one instance before it is published.
    std::function<void(StoreBuilder&)> reshape;
    std::vector<LogLine> after;     // lines after the four warning lines
    std::string fetchedId;          // "" with `fetched` false: no file fetch
    // Needed beside fetchedId, because an empty identifier can also be the one really fetched, as
    // in IdAbsentReadsAsEmpty.
    bool fetched;
  };

  class WadoShapeTest : public PluginTest, public testing::WithParamInterface<ShapeCase>
  {
  };

  // Despite the name, cases with `fetched` set must be answered; the others must end with their
  // error line and no file fetch.
  TEST_P(WadoShapeTest, NeverCrashesAndRefusesWithoutAnswer)
  {
    const ShapeCase& c = GetParam();
    StoreBuilder store;
    store.Chain("st", "1", "se", "1.1", "i1", "1.1.1");
    c.reshape(store);
    store.PublishTo(host_);
    host_.SetDicom("i1", "file of i1");
    // Files under the empty identifier and under "other" make a fetch by such a name succeed, so
    // it shows in the record and the answer.
    host_.SetDicom("", "file of an empty id");
    host_.SetDicom("other", "file of other");

    const int32_t result = Run(WadoPairs("1", "1.1", "1.1.1", "application/dicom"));
    EXPECT_EQ(PrologueThen("1", "1.1", "1.1.1", c.after), host_.Logs());
    for (const ServiceCall& get : host_.CallsWithCode(_KelvanePluginService_RestApiGet))
    {
      // A list entry that is not a usable string must be dropped before a path is built from it; a
      // GET for such a path would fail here.
      EXPECT_EQ(0, get.result) << "GET of a path the store does not have: " << get.uri;
    }
    const std::vector<ServiceCall> fetches = host_.CallsWithCode(_KelvanePluginService_GetDicomForInstance);
    if (c.fetched)
    {
      EXPECT_EQ(0, result);
      ASSERT_EQ(1u, fetches.size());
      // The identifier comes from the instance document's "ID", which may differ from the list
      // entry that led to it.
      EXPECT_EQ(c.fetchedId, fetches[0].instanceId);
      ASSERT_EQ(1u, host_.Answers().size());
    }
    else
    {
      EXPECT_EQ(-1, result);
      EXPECT_TRUE(fetches.empty());
      EXPECT_TRUE(host_.Answers().empty());
    }
  }

  // Logged when the UIDs matched but the document's "ID" is not a string or holds a NUL. That ends
  // the request, whereas a bad entry in a list is passed over.
  const LogLine badId = Error("The Kelvane store gave an instance without a valid ID");

  // Lists of the wrong type count as empty, and tags of the wrong type match nothing, even the
  // number 1 where "1" is asked for. Strings with a NUL are built with their length,
  // std::string("other\0tail", 10) being 5 + 1 + 4 characters, because a plain literal would end
  // at the NUL and the case would test nothing.
  INSTANTIATE_TEST_SUITE_P(
    Cases, WadoShapeTest,
    testing::Values(
      ShapeCase{ "StudyListIsObject", [](StoreBuilder& s) { s.Raw("/studies", "{\"0\": \"st\"}"); }, { notFound }, "", false },
      ShapeCase{ "StudyListIsString", [](StoreBuilder& s) { s.Raw("/studies", "\"st\""); }, { notFound }, "", false },
      ShapeCase{ "StudyListIsNumber", [](StoreBuilder& s) { s.Raw("/studies", "3"); }, { notFound }, "", false },
      ShapeCase{ "SeriesIsObject", [](StoreBuilder& s) { s.Document("/studies/st")["Series"] = Json::Value(Json::objectValue); s.Document("/studies/st")["Series"]["0"] = "se"; }, { notFound }, "", false },
      ShapeCase{ "InstancesIsString", [](StoreBuilder& s) { s.Document("/series/se")["Instances"] = "i1"; }, { notFound }, "", false },
      ShapeCase{ "SeriesAbsent", [](StoreBuilder& s) { s.Document("/studies/st").removeMember("Series"); }, { notFound }, "", false },
      ShapeCase{ "ElementsOfOtherTypesAreSkipped", [](StoreBuilder& s) { s.Raw("/studies", "[7, null, [\"st\"], {\"id\": \"st\"}, \"st\"]"); }, {}, "i1", true },
      ShapeCase{ "TagIsNumber", [](StoreBuilder& s) { s.Document("/studies/st")["MainDicomTags"]["StudyInstanceUID"] = 1; }, { notFound }, "", false },
      ShapeCase{ "TagIsObject", [](StoreBuilder& s) { s.Document("/series/se")["MainDicomTags"]["SeriesInstanceUID"] = Json::Value(Json::objectValue); }, { notFound }, "", false },
      ShapeCase{ "TagIsArray", [](StoreBuilder& s) { Json::Value list(Json::arrayValue); list.append("1.1.1"); s.Document("/instances/i1")["MainDicomTags"]["SOPInstanceUID"] = list; }, { notFound }, "", false },
      ShapeCase{ "MainDicomTagsIsString", [](StoreBuilder& s) { s.Document("/studies/st")["MainDicomTags"] = "1"; }, { notFound }, "", false },
      ShapeCase{ "MainDicomTagsIsArray", [](StoreBuilder& s) { s.Document("/instances/i1")["MainDicomTags"] = Json::Value(Json::arrayValue); }, { notFound }, "", false },
      ShapeCase{ "StudyIsArray", [](StoreBuilder& s) { s.Raw("/studies/st", "[\"1\"]"); }, { notFound }, "", false },
      ShapeCase{ "SeriesIsNumber", [](StoreBuilder& s) { s.Raw("/series/se", "1.1"); }, { notFound }, "", false },
      ShapeCase{ "InstanceIsNotJson", [](StoreBuilder& s) { s.Raw("/instances/i1", "{\"ID\": "); }, { notFound }, "", false },
      ShapeCase{ "IdIsObject", [](StoreBuilder& s) { s.Document("/instances/i1")["ID"] = Json::Value(Json::objectValue); }, { badId }, "", false },
      ShapeCase{ "IdIsNumber", [](StoreBuilder& s) { s.Document("/instances/i1")["ID"] = 12; }, { badId }, "", false },
      ShapeCase{ "IdAbsentReadsAsEmpty", [](StoreBuilder& s) { s.Document("/instances/i1").removeMember("ID"); }, {}, "", true },
      ShapeCase{ "IdIsTakenFromTheDocument", [](StoreBuilder& s) { s.Document("/instances/i1")["ID"] = "other"; }, {}, "other", true },
      // Cut at the NUL, these would name the instance "other" or the study "st".
      ShapeCase{ "IdWithNul", [](StoreBuilder& s) { s.Document("/instances/i1")["ID"] = std::string("other\0tail", 10); }, { badId }, "", false },
      ShapeCase{ "StudyEntryWithNul", [](StoreBuilder& s) { s.Raw("/studies", "[\"st\\u0000tail\"]"); }, { notFound }, "", false },
      ShapeCase{ "SeriesEntryWithNul", [](StoreBuilder& s) { s.Raw("/studies/st", "{\"MainDicomTags\": {\"StudyInstanceUID\": \"1\"}, \"Series\": [\"se\\u0000\"]}"); }, { notFound }, "", false },
      ShapeCase{ "InstanceEntryWithNulIsSkippedForTheNext", [](StoreBuilder& s) { s.Document("/series/se")["Instances"] = Json::Value(Json::arrayValue); s.Document("/series/se")["Instances"].append(std::string("i1\0x", 4)); s.Document("/series/se")["Instances"].append("i1"); }, {}, "i1", true }),
    [](const testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });


  // A document the JSON reader cannot take, nested beyond its limit, is
  // skipped like a malformed one: the walk goes on with the next identifier.
  class WadoDeepDocumentTest : public PluginTest, public testing::WithParamInterface<const char*>
  {
  };

  TEST_P(WadoDeepDocumentTest, IsSkippedAndTheWalkGoesOn)
  {
    // Well-formed JSON, 5000 arrays deep, so that the depth and not the syntax is what the reader
    // turns down.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    StoreBuilder store;
    // Both chains carry the same UIDs and the one with st0 comes first, so it is tried first at
    // each level.
    store.Chain("st0", "1", "se0", "1.1", "i0", "1.1.1").Chain("st", "1", "se", "1.1", "i1", "1.1.1");
    // With this entry and the next, every level has a way on to i1. A bad st0 leads to st, a bad
    // se0 to the second series of st0, and a bad i0 to the second instance of se0.
    store.Document("/studies/st0")["Series"].append("se");
    store.Document("/series/se0")["Instances"].append("i1");
    store.Raw(GetParam(), deep);
    store.PublishTo(host_);
    // i0 has a file too, so an answer from it would show that its document had not been skipped.
    host_.SetDicom("i0", "file of i0");
    host_.SetDicom("i1", "file of i1");

    EXPECT_EQ(0, Run(WadoPairs("1", "1.1", "1.1.1", "application/dicom")));
    // Skipping a document leaves no log line of its own.
    EXPECT_EQ(Prologue("1", "1.1", "1.1.1"), host_.Logs());
    const std::vector<Answer> answers = host_.Answers();
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ("file of i1", answers[0].body);
  }

  INSTANTIATE_TEST_SUITE_P(Documents, WadoDeepDocumentTest, testing::Values("/studies/st0", "/series/se0", "/instances/i0"));


  // With the study list itself unreadable there is no next identifier to go on to, so the request
  // ends as not found.
  TEST_F(WadoTest, DeepStudyListIsNotFound)
  {
    // Used in place of the fixture's store_, which this test leaves unpublished.
    StoreBuilder store;
    store.Chain("st", "1", "se", "1.1", "i1", "1.1.1").Raw("/studies", std::string(5000, '[') + std::string(5000, ']'));
    store.PublishTo(host_);
    EXPECT_EQ(-1, Run(WadoPairs("1", "1.1", "1.1.1", "application/dicom")));
    EXPECT_EQ(PrologueThen("1", "1.1", "1.1.1", { notFound }), host_.Logs());
    EXPECT_TRUE(host_.Answers().empty());
  }
}
