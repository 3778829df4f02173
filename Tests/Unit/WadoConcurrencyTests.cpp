#include "JpegFixture.h"

#include "WadoService.h"

#include <gtest/gtest.h>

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
      store.Chain("st", "1", "se", "1.1", "grey", "1.1.1").Instance("se", "colour", "1.1.2");
      store.PublishTo(host_);
      host_.SetRest("/instances/grey/preview", EncodePng(Uniform(64, 48, { 90 })));
      host_.SetRest("/instances/colour/preview", EncodePng(Uniform(48, 36, { 30, 160, 220 })));
    }

    static bool IsColour(uintptr_t request)
    {
      return request % 2 == 1;
    }
  };

  TEST_F(WadoConcurrencyTest, ParallelRendersAreIndependentAndLeaveNoFile)
  {
    std::vector<std::vector<int32_t> > results(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
    {
      workers.emplace_back([t, &results] {
        for (int i = 0; i < requestsPerThread; i++)
        {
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
    EXPECT_EQ(std::vector<int>(threads * requestsPerThread, 1), answered);

    EXPECT_EQ(static_cast<size_t>(4 * threads * requestsPerThread), host_.Logs().size());
    EXPECT_TRUE(scratch_.Entries().empty());
  }
}
