// Host fetches that fail at random, seeded so a failure can be replayed:
// every request is either answered correctly or refused cleanly, and the
// store serves every object again once the faults stop.
#include "Images.h"
#include "PluginFixture.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

namespace
{
  const int studies = 4;
  const int seriesPerStudy = 2;
  const int instancesPerSeries = 3;

  std::string Uid(int study, int series = 0, int instance = 0)
  {
    std::string uid = "1." + std::to_string(study);
    if (series > 0) uid += "." + std::to_string(series);
    if (instance > 0) uid += "." + std::to_string(instance);
    return uid;
  }

  std::string Id(const char* kind, const std::string& uid)
  {
    return kind + uid;
  }

  class WadoFaultTest : public PluginTest, public testing::WithParamInterface<unsigned>
  {
  protected:
    void SetUp() override
    {
      PluginTest::SetUp();
      StoreBuilder store;
      for (int s = 1; s <= studies; s++)
      {
        store.Study(Id("st", Uid(s)), Uid(s));
        for (int r = 1; r <= seriesPerStudy; r++)
        {
          store.Series(Id("st", Uid(s)), Id("se", Uid(s, r)), Uid(s, r));
          for (int i = 1; i <= instancesPerSeries; i++)
          {
            // The body holds the identifier, so a file fetched for the wrong instance fails the
            // comparison in RunChecked.
            const std::string id = Id("in", Uid(s, r, i));
            store.Instance(Id("se", Uid(s, r)), id, Uid(s, r, i));
            host_.SetDicom(id, "dicom bytes of " + id);
            host_.SetRest("/instances/" + id + "/preview", EncodePng(Uniform(24, 16, { 90 })));
          }
        }
      }
      store.PublishTo(host_);
    }

    // Runs one request and checks the answer-or-refusal contract; returns
    // the handler's result.
    int32_t RunChecked(int s, int r, int i, bool dicom)
    {
      // Without this, the answers and log lines of earlier requests would be counted with this
      // one's.
      host_.ClearCalls();
      Query::Pairs pairs = WadoPairs(Uid(s), Uid(s, r), Uid(s, r, i));
      if (dicom)
      {
        pairs.emplace_back("contentType", "application/dicom");
      }
      const int32_t result = Run(pairs);
      const std::vector<Answer> answers = host_.Answers();
      if (result == 0)
      {
        EXPECT_EQ(1u, answers.size());
        // The size is tested again because EXPECT_EQ carries on after a failure, and ASSERT_EQ
        // cannot be used in a function that returns a value.
        if (answers.size() == 1 && dicom)
        {
          EXPECT_EQ("application/dicom", answers[0].mimeType);
          EXPECT_EQ("dicom bytes of " + Id("in", Uid(s, r, i)), answers[0].body);
        }
        else if (answers.size() == 1)
        {
          EXPECT_EQ("image/jpg", answers[0].mimeType);
          // FF D8 is the marker that opens a JPEG stream.
          EXPECT_EQ(0, answers[0].body.compare(0, 2, "\xff\xd8"));
        }
      }
      else
      {
        EXPECT_EQ(-1, result);
        EXPECT_TRUE(answers.empty());
      }
      for (const LogLine& line : host_.Logs())
      {
        EXPECT_EQ(std::string::npos, line.message.find_first_of("\r\n"));
      }
      return result;
    }
  };
}


TEST_P(WadoFaultTest, RandomFetchFailuresRefuseCleanlyAndTheStoreRecovers)
{
  // One generator drives both the requests and the faults, so the seed fixes the whole run. The
  // standard leaves the algorithm of bernoulli_distribution open, so another standard library may
  // give another run for the same seed.
  std::mt19937 random(GetParam());
  std::bernoulli_distribution fails(0.15);
  std::set<std::string> failed;
  host_.SetFailureRule([&](int32_t, const std::string& key) {
    if (!fails(random))
    {
      return 0;
    }
    failed.insert(key);
    return (random() % 2 == 0) ? 1 : -1;
  });

  int answered = 0, refused = 0;
  for (int n = 0; n < 60; n++)
  {
    const int s = 1 + static_cast<int>(random() % studies);
    const int r = 1 + static_cast<int>(random() % seriesPerStudy);
    const int i = 1 + static_cast<int>(random() % instancesPerSeries);
    const bool dicom = (random() % 2 == 0);
    failed.clear();
    const int32_t result = RunChecked(s, r, i, dicom);

    // Only the fetches on the path to the object matter: a failed candidate
    // elsewhere in a list is skipped.
    const std::string instance = Id("in", Uid(s, r, i));
    // The file fetch is keyed by the bare instance identifier, the GETs by their path.
    const std::set<std::string> onPath{
      "/studies", "/studies/" + Id("st", Uid(s)), "/series/" + Id("se", Uid(s, r)),
      "/instances/" + instance, dicom ? instance : "/instances/" + instance + "/preview" };
    bool pathFailed = false;
    for (const std::string& key : failed)
    {
      pathFailed = pathFailed || onPath.count(key) > 0;
    }
    // This holds both ways: a failure off the path must not cause a refusal, and one on it must
    // not be hidden.
    EXPECT_EQ(pathFailed ? -1 : 0, result) << "request " << n;
    (result == 0 ? answered : refused)++;
  }
  // Five fetches lie on a path, so about 0.85^5 = 44% of the requests should be answered. A run
  // with none of either kind would prove nothing.
  EXPECT_GT(answered, 0);
  EXPECT_GT(refused, 0);

  host_.SetFailureRule(nullptr);
  for (int s = 1; s <= studies; s++)
  {
    // The last series and instance of each study make the walk pass the earlier ones; even studies
    // ask for the file, odd ones for the image.
    EXPECT_EQ(0, RunChecked(s, seriesPerStudy, instancesPerSeries, s % 2 == 0));
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, WadoFaultTest, testing::Values(1u, 2u, 3u, 42u, 2026u));
