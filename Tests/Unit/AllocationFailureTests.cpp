// Memory that runs out at every allocation along a request, one run for each
// point: whatever fails, the plugin answers or refuses cleanly, and nothing
// unwinds into the host (the handler and the exports are noexcept: an
// exception reaching them would end this program).
#include "FailingAllocator.h"
#include "FakeHost.h"
#include "Images.h"
#include "Query.h"
#include "ScratchDirectory.h"
#include "StoreBuilder.h"

#include "KelvaneContext.h"
#include "WadoService.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
  const char* const boundaryLine = "Error while processing a WADO request: std::bad_alloc";

  KelvanePluginRestOutput* const output = reinterpret_cast<KelvanePluginRestOutput*>(0x5010);

  struct RequestCase
  {
    const char* name;
    const char* contentType;
    std::string preview;
  };

  class AllocationFailureTest : public testing::TestWithParam<RequestCase>
  {
  protected:
    FakeHost host_;
    ScratchDirectory scratch_;

    void SetUp() override
    {
      scratch_.Enter();
      ASSERT_EQ(0, KelvanePluginInitialize(host_.Context()));
      StoreBuilder store;
      store.Chain("st0", "0", "se0", "0.1", "i0", "0.1.1").Chain("st", "1", "se", "1.1", "i1", "1.1.1");
      store.PublishTo(host_);
      host_.SetDicom("i1", std::string(5000, 'd'));
      host_.SetRest("/instances/i1/preview", GetParam().preview);
      ASSERT_EQ(0, Request());
    }

    void TearDown() override
    {
      KelvanePluginFinalize();
      scratch_.Leave();
    }

    int32_t Request()
    {
      Query query(WadoPairs("1", "1.1", "1.1.1", GetParam().contentType));
      host_.ClearCalls();
      return Wado(output, "/wado", query.Record());
    }
  };

  TEST_P(AllocationFailureTest, EveryFailedAllocationEndsInACleanAnswerOrRefusal)
  {
    for (long n = 0;; n++)
    {
      Query query(WadoPairs("1", "1.1", "1.1.1", GetParam().contentType));
      const KelvanePluginHttpRequest* record = query.Record();
      host_.ClearCalls();
      FailAllocationsAfter(n);
      const int32_t result = Wado(output, "/wado", record);
      const bool failed = StopFailingAllocations();

      const std::vector<Answer> answers = host_.Answers();
      const std::vector<LogLine> logs = host_.Logs();
      if (result == 0)
      {
        ASSERT_EQ(1u, answers.size()) << "allocation " << n;
        EXPECT_EQ(GetParam().contentType, answers[0].mimeType);
      }
      else
      {
        ASSERT_EQ(-1, result) << "allocation " << n;
        EXPECT_TRUE(answers.empty()) << "allocation " << n;
        // The refusal is reported though no allocation can succeed.
        ASSERT_FALSE(logs.empty());
        EXPECT_EQ(Error(boundaryLine), logs.back()) << "allocation " << n << ": " << logs.back().message;
      }
      ASSERT_TRUE(host_.MemoryBalanced()) << "allocation " << n << testing::PrintToString(host_.FreeErrors());
      ASSERT_TRUE(scratch_.ScratchFiles().empty()) << "allocation " << n;

      if (!failed)
      {
        EXPECT_EQ(0, result) << "a request that met no failure";
        EXPECT_GT(n, 10) << "the request allocates";
        break;
      }
    }
    // And the plugin serves the next request as before.
    EXPECT_EQ(0, Request());
  }

  INSTANTIATE_TEST_SUITE_P(
    Requests, AllocationFailureTest,
    testing::Values(RequestCase{ "Dicom", "application/dicom", "" },
                    RequestCase{ "JpegOfGrey", "image/jpg", EncodePng(Uniform(40, 30, { 90 })) },
                    RequestCase{ "JpegOfRgba", "image/jpg", EncodePng(Uniform(24, 20, { 10, 200, 30, 128 })) }),
    [](const testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });


  // A small file may claim a huge image: 6000x6000 16-bit RGBA samples of
  // zeros are 288 MB, compressed to a few hundred kilobytes.
  TEST(AllocationFailure, OversizedPreviewIsRefusedBeforeAnyLargeAllocation)
  {
    RawPng png;
    png.width = 6000;
    png.height = 6000;
    png.colourType = 6;
    png.bitDepth = 16;
    png.fast = true;
    png.rows.assign(static_cast<size_t>(png.width) * png.height * 8, 0);
    const std::string preview = EncodeRawPng(png);
    png.rows = std::vector<uint8_t>();
    ASSERT_LT(preview.size(), 4u << 20);

    FakeHost host;
    ScratchDirectory scratch;
    scratch.Enter();
    ASSERT_EQ(0, KelvanePluginInitialize(host.Context()));
    StoreBuilder store;
    store.Chain("st", "1", "se", "1.1", "i1", "1.1.1");
    store.PublishTo(host);
    host.SetRest("/instances/i1/preview", preview);
    Query query(WadoPairs("1", "1.1", "1.1.1"));
    const KelvanePluginHttpRequest* record = query.Record();
    host.ClearCalls();

    LargestAllocationSinceLastAsked();
    EXPECT_EQ(-1, Wado(output, "/wado", record));
    const size_t largest = LargestAllocationSinceLastAsked();
    // The file itself is read whole; nothing in proportion to the pixels.
    EXPECT_LE(largest, preview.size() + 65536) << largest << " bytes in one block";
    const std::vector<LogLine> logs = host.Logs();
    ASSERT_FALSE(logs.empty());
    EXPECT_NE(std::string::npos, logs.back().message.find("would take")) << logs.back().message;
    KelvanePluginFinalize();
    EXPECT_TRUE(scratch.ScratchFiles().empty());
    scratch.Leave();
  }


  // A host that sees -1 never finalizes: nothing of it may stay bound.
  TEST(AllocationFailure, FailedInitializeLeavesNoContextBound)
  {
    for (long n = 0;; n++)
    {
      FakeHost host;
      FailAllocationsAfter(n);
      const int32_t result = KelvanePluginInitialize(host.Context());
      const bool failed = StopFailingAllocations();
      if (result == 0)
      {
        EXPECT_FALSE(failed) << "allocation " << n;
        KelvanePluginFinalize();
        EXPECT_GT(n, 0);
        break;
      }
      ASSERT_EQ(-1, result);
      EXPECT_THROW(KelvaneContext::GetInstance().LogWarning("still bound?"), std::runtime_error)
        << "allocation " << n;
      const std::vector<LogLine> logs = host.Logs();
      ASSERT_FALSE(logs.empty());
      EXPECT_EQ(Error("Unable to initialize the WADO sample: std::bad_alloc"), logs.back());
    }
  }


  TEST(AllocationFailure, FinalizeUnbindsWhateverFails)
  {
    for (long n = 0; n < 3; n++)
    {
      FakeHost host;
      ASSERT_EQ(0, KelvanePluginInitialize(host.Context()));
      FailAllocationsAfter(n);
      KelvanePluginFinalize();
      StopFailingAllocations();
      EXPECT_THROW(KelvaneContext::GetInstance().LogWarning("still bound?"), std::runtime_error);
    }
  }
}
