#include "JpegFixture.h"
#include "PlatformSkips.h"

#include "WadoService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
  const int threads = 8;
  const int requestsPerThread = 50;

  // Two instances, grey and colour, rendered from many threads at once.
  class WadoConcurrencyTest : public PluginTest
  {
  protected:
    void SetUp() override
    {
      PluginTest::SetUp();
      StoreBuilder store;
      // Both instances share the series, so the requests differ only in their object UID.
      store.Chain("st", "1", "se", "1.1", "grey", "1.1.1").Instance("se", "colour", "1.1.2");
      store.PublishTo(host_);
      host_.SetRest("/instances/grey/preview", EncodePng(Uniform(64, 48, { 90 })));
      host_.SetRest("/instances/colour/preview", EncodePng(Uniform(48, 36, { 30, 160, 220 })));
    }

    static bool IsColour(uintptr_t request)
    {
      // Odd numbers ask for the colour instance and even ones for the grey, so each thread
      // alternates between the two.
      return request % 2 == 1;
    }
  };

  TEST_F(WadoConcurrencyTest, ParallelRendersAreIndependentAndLeaveNoFile)
  {
    // Sized before the threads start: each one appends only to its own inner vector, so no lock is
    // needed.
    std::vector<std::vector<int32_t> > results(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
    {
      workers.emplace_back([t, &results] {
        for (int i = 0; i < requestsPerThread; i++)
        {
          // Gives every request its own number: thread 2 at i = 7 sends 107, an odd number, so
          // colour.
          const uintptr_t request = static_cast<uintptr_t>(t * requestsPerThread + i);
          Query query(WadoPairs("1", "1.1", IsColour(request) ? "1.1.2" : "1.1.1"));
          results[t].push_back(Wado(Output(request), "/wado", query.Record()));
        }
      });
    }
    for (std::thread& worker : workers)
    {
      worker.join();
    }

    for (const std::vector<int32_t>& mine : results)
    {
      EXPECT_EQ(std::vector<int32_t>(requestsPerThread, 0), mine);
    }

    const std::vector<Answer> answers = host_.Answers();
    ASSERT_EQ(static_cast<size_t>(threads * requestsPerThread), answers.size());
    std::vector<int> answered(threads * requestsPerThread, 0);
    for (const Answer& answer : answers)
    {
      // Undoes Output(), taking handles to lie 16 apart: a distance of 1712 gives request 107. A
      // handle below Output(0) would wrap to a huge number and be stopped by the next check.
      const uintptr_t request = (reinterpret_cast<uintptr_t>(answer.output) - reinterpret_cast<uintptr_t>(Output(0))) / 16;
      ASSERT_LT(request, answered.size());
      answered[request]++;
      EXPECT_EQ("image/jpg", answer.mimeType);
      const Image jpeg = DecodeJpeg(answer.body);
      if (IsColour(request))
      {
        EXPECT_EQ(48, jpeg.width);
        EXPECT_EQ(36, jpeg.height);
        EXPECT_TRUE(AwayFromBannerIs(jpeg, { 30, 160, 220 }, 8)) << request;
      }
      else
      {
        EXPECT_EQ(64, jpeg.width);
        EXPECT_EQ(48, jpeg.height);
        EXPECT_TRUE(AwayFromBannerIs(jpeg, { 90, 90, 90 }, 8)) << request;
      }
      EXPECT_TRUE(HasRedBanner(jpeg)) << request;
    }
    // A 1 in every slot rules out both a lost answer and a second one for the same request.
    EXPECT_EQ(std::vector<int>(threads * requestsPerThread, 1), answered);

    // Four entries per request, 1600 in all.
    EXPECT_EQ(static_cast<size_t>(4 * threads * requestsPerThread), host_.Logs().size());
    EXPECT_TRUE(scratch_.Entries().empty());
  }


  // Someone who can write in the working directory renames another image
  // over every scratch file as soon as it appears: an answer is the
  // instance's own image or none, never the other one. The race is run a
  // set number of times, not left to chance: renders go on until the other
  // party has swapped a name that many times, within a bound in time. Each
  // render is long (a large preview to decode, bannerize and encode), so
  // that even on one core the other thread gets its turn while a scratch
  // file exists.
  TEST_F(WadoConcurrencyTest, ANameSwappedDuringTheRenderIsNeverWhatIsAnswered)
  {
    SKIP_ON_WINDOWS(SkipReason::renamingOverAnOpenFile);
    const int wantedSwaps = 10;
    const std::chrono::seconds bound(120);
    host_.SetRest("/instances/grey/preview", EncodePng(Uniform(1024, 1024, { 90 })));
    const std::string foreign = EncodePng(Uniform(64, 48, { 250 }));
    std::atomic<bool> done(false);
    std::atomic<int> swaps(0);
    // Each render's name is swapped once: what stays under it afterwards is
    // the other party's own file, and swapping that again would prove nothing.
    std::thread attacker([&] {
      std::set<std::string> swapped;
      for (int n = 0; !done; n++)
      {
        for (const std::string& name : scratch_.ScratchFiles())
        {
          if (!swapped.insert(name).second)
          {
            continue;
          }
          const std::string copy = "foreign-" + std::to_string(n);
          scratch_.WriteFile(copy, foreign);
          swaps += std::rename(copy.c_str(), name.c_str()) == 0 ? 1 : 0;
          std::remove(copy.c_str());
        }
      }
    });
    int answered = 0;
    const std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + bound;
    for (uintptr_t request = 0; swaps < wantedSwaps && std::chrono::steady_clock::now() < deadline; request++)
    {
      host_.ClearCalls();
      Query query(WadoPairs("1", "1.1", "1.1.1"));
      if (Wado(Output(request), "/wado", query.Record()) == 0)
      {
        answered++;
        const Image jpeg = DecodeJpeg(host_.Answers().at(0).body);
        ASSERT_EQ(1024, jpeg.width) << request;
        ASSERT_TRUE(AwayFromBannerIs(jpeg, { 90, 90, 90 }, 8)) << request;
      }
    }
    done = true;
    attacker.join();
    EXPECT_GT(answered, 0);
    EXPECT_GE(swaps, wantedSwaps) << "the race was not run often enough within " << bound.count() << " s";
    // The plugin removed its own files; what is left is the other party's.
    for (const std::string& name : scratch_.ScratchFiles())
    {
      std::string content;
      {
        std::ifstream in(name, std::ios::binary);  // closed before the removal, which Windows needs
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      EXPECT_EQ(foreign, content) << name;
      std::remove(name.c_str());
    }
  }
}
