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
#include "PngReader.h"
#include "Rendering/Annotation.h"
#include "Rendering/GifWriter.h"
#include "Rendering/PngWriter.h"
#include "WadoService.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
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


  // One request for a preview, in a store of one instance.
  class PreviewRequest
  {
  public:
    explicit PreviewRequest(const std::string& preview) : preview_(preview), query_(WadoPairs("1", "1.1", "1.1.1"))
    {
      scratch_.Enter();
      EXPECT_EQ(0, KelvanePluginInitialize(host_.Context()));
      StoreBuilder store;
      store.Chain("st", "1", "se", "1.1", "i1", "1.1.1");
      store.PublishTo(host_);
      host_.SetRest("/instances/i1/preview", preview);
      host_.ClearCalls();
    }

    ~PreviewRequest()
    {
      KelvanePluginFinalize();
      EXPECT_TRUE(scratch_.ScratchFiles().empty());
      scratch_.Leave();
    }

    int32_t Run()
    {
      return Wado(output, "/wado", query_.Record());
    }

    // The most the call held at once beyond what it held before, less the
    // preview's bytes (the plugin's copy and the host's while it hands it
    // over) and the answer's (the encoder's block, its copy and the host's).
    long long RunAndMeasure(int32_t& result)
    {
      ResetPeakHeap();
      const long long before = HeapInUse();
      result = Run();
      const long long answer = host_.Answers().empty() ? 0 : static_cast<long long>(host_.Answers()[0].body.size());
      return PeakHeapSinceReset() - before - 2 * static_cast<long long>(preview_.size()) - 3 * answer;
    }

    std::string LastLog() const
    {
      const std::vector<LogLine> logs = host_.Logs();
      return logs.empty() ? "" : logs.back().message;
    }

  private:
    std::string preview_;
    FakeHost host_;
    ScratchDirectory scratch_;
    Query query_;
  };


  // Every sample the same: the fixture is small on disk, and so is its JPEG.
  RawPng Flat(int width, int height, int colourType, int bitDepth, bool interlaced)
  {
    RawPng png;
    png.width = width;
    png.height = height;
    png.colourType = colourType;
    png.bitDepth = bitDepth;
    png.interlaced = interlaced;
    png.fast = true;
    if (colourType == 3)
    {
      png.palette = { 40, 80, 120 };
    }
    png.rows.assign(RowBytes(png) * height, colourType == 3 ? 0 : 0x5a);
    return png;
  }


  struct PeakCase
  {
    const char* name;
    int colourType;  // libpng's codes
    int bitDepth;
    bool transparency;  // a tRNS chunk
    unsigned int channels;  // as decoded
  };

  class PreviewPeakTest : public testing::TestWithParam<std::tuple<PeakCase, bool>>
  {
  };

  // The bound is checked against a count made from the header alone: what
  // the rendering then holds must stay within that count, and not far below
  // it, or the bound would refuse what fits.
  TEST_P(PreviewPeakTest, RenderingHoldsNoMoreThanItsCount)
  {
    const PeakCase& c = std::get<0>(GetParam());
    const bool interlaced = std::get<1>(GetParam());
    const int width = 1024, height = 768;
    RawPng png = Flat(width, height, c.colourType, c.bitDepth, interlaced);
    if (c.transparency)
    {
      if (c.colourType == 3)
      {
        png.paletteAlpha = { 128 };
      }
      else
      {
        png.transparentColour.assign(c.colourType == 0 ? 1 : 3, 7);
      }
    }
    PreviewRequest request(EncodeRawPng(png));
    int32_t result = -1;
    const long long held = request.RunAndMeasure(result);
    ASSERT_EQ(0, result) << request.LastLog();

    const long long counted = static_cast<long long>(DecodedPreviewBytes(width, height, c.channels, interlaced));
    EXPECT_LE(held, counted);
    EXPECT_GE(held, counted * 8 / 10);
    EXPECT_LE(counted, static_cast<long long>(maxPreviewBytes));
  }

  const PeakCase peakCases[] = {
    { "Grey8", 0, 8, false, 1 },
    { "Grey16", 0, 16, false, 1 },
    { "Grey8Transparent", 0, 8, true, 2 },
    { "GreyAlpha8", 4, 8, false, 2 },
    { "GreyAlpha16", 4, 16, false, 2 },
    { "Rgb8", 2, 8, false, 3 },
    { "Rgb16", 2, 16, false, 3 },
    { "Rgb8Transparent", 2, 8, true, 4 },
    { "Rgba8", 6, 8, false, 4 },
    { "Rgba16", 6, 16, false, 4 },
    { "Palette8", 3, 8, false, 3 },
    { "Palette8Transparent", 3, 8, true, 4 },
  };

  INSTANTIATE_TEST_SUITE_P(
    Kinds, PreviewPeakTest, testing::Combine(testing::ValuesIn(peakCases), testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<PeakCase, bool>>& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Interlaced" : "");
    });


  // 16-bit samples are scaled while they are decoded: 6000x6000 16-bit RGBA
  // takes about 252 MB, within the bound.
  TEST(PreviewBound, SixteenBitRgbaOf6000SquareRendersWithinItsCount)
  {
    std::string preview = EncodeRawPng(Flat(6000, 6000, 6, 16, false));
    PreviewRequest request(preview);
    std::string().swap(preview);
    int32_t result = -1;
    const long long held = request.RunAndMeasure(result);
    ASSERT_EQ(0, result) << request.LastLog();
    EXPECT_LE(held, static_cast<long long>(DecodedPreviewBytes(6000, 6000, 4, false)));
    EXPECT_LE(DecodedPreviewBytes(6000, 6000, 4, false), maxPreviewBytes);
  }


  // A small file may claim a huge image: 6200x6200 16-bit RGBA samples of
  // zeros are 307 MB, compressed to a few hundred kilobytes.
  TEST(PreviewBound, OversizedPreviewIsRefusedBeforeAnyLargeAllocation)
  {
    RawPng png = Flat(6200, 6200, 6, 16, false);
    const std::string preview = EncodeRawPng(png);
    png.rows = std::vector<uint8_t>();
    ASSERT_LT(preview.size(), 4u << 20);

    PreviewRequest request(preview);
    LargestAllocationSinceLastAsked();
    int32_t result = 0;
    const long long held = request.RunAndMeasure(result);
    EXPECT_EQ(-1, result);
    const size_t largest = LargestAllocationSinceLastAsked();
    // The file itself is held; nothing in proportion to the pixels.
    EXPECT_LE(largest, preview.size() + 65536) << largest << " bytes in one block";
    EXPECT_LE(held, static_cast<long long>(codecStateBytes));
    EXPECT_NE(std::string::npos, request.LastLog().find("would take")) << request.LastLog();
  }


  // Compressed text chunks of 7 MB each, a few kilobytes on disk: libpng
  // would inflate and keep every one before the image's header is checked.
  TEST(PreviewBound, TextChunksAreNotInflated)
  {
    RawPng png = Flat(64, 64, 0, 8, false);
    const std::string text = "Comment" + std::string(1, '\0') + std::string(1, '\0') +
                             Deflate(std::string(7000000, 'a'));
    for (int i = 0; i < 40; i++)
    {
      png.extraChunks += PngChunk("zTXt", text);
    }
    const std::string preview = EncodeRawPng(png);
    ASSERT_LT(preview.size(), 2u << 20);

    PreviewRequest request(preview);
    int32_t result = -1;
    const long long held = request.RunAndMeasure(result);
    ASSERT_EQ(0, result) << request.LastLog();
    EXPECT_LE(held, static_cast<long long>(DecodedPreviewBytes(64, 64, 1, false)));
  }


  using Image8 = cimg_library::CImg<unsigned char>;

  Image8 Shaded(int width, int height, int channels)
  {
    Image8 img(width, height, 1, channels);
    cimg_forXYC(img, x, y, c)
    {
      img(x, y, 0, c) = static_cast<unsigned char>(x * 7 + y * 3 + c * 40 + (x * y) % 13);
    }
    return img;
  }

  Image8 GreyWithBanner(int width, int height)
  {
    Image8 img = Shaded(width, height, 1).get_resize(-100, -100, 1, 3);
    DrawBanner(img);
    return img;
  }

  // What the renderer's last steps make of an image, as bytes.
  struct OutputCase
  {
    const char* name;
    std::function<void(std::string&)> make;
  };

  class OutputAllocationFailureTest : public testing::TestWithParam<OutputCase>
  {
  };

  // The writers and the annotation, with memory running out at each of
  // their allocations: an exception, nothing held afterwards, and else the
  // bytes of a run that met no failure.
  TEST_P(OutputAllocationFailureTest, EveryFailedAllocationRaisesAndLeaksNothing)
  {
    const OutputCase& c = GetParam();
    std::string expected;
    c.make(expected);
    ASSERT_FALSE(expected.empty());
    ResetPeakHeap();
    for (long n = 0;; n++)
    {
      const long long before = HeapInUse();
      bool made = false;
      bool same = false;
      bool failed = false;
      {
        std::string bytes;
        FailAllocationsAfter(n);
        try
        {
          c.make(bytes);
          made = true;
        }
        catch (const cimg_library::CImgException&)
        {
        }
        catch (const std::bad_alloc&)
        {
        }
        failed = StopFailingAllocations();
        same = bytes == expected;
      }
      ASSERT_EQ(before, HeapInUse()) << "allocation " << n;
      if (made)
      {
        ASSERT_TRUE(same) << "allocation " << n;
      }
      if (!failed)
      {
        EXPECT_TRUE(made);
        EXPECT_GT(n, 2) << "the call allocates";
        break;
      }
      ASSERT_FALSE(made && failed && !same);
    }
  }

  INSTANTIATE_TEST_SUITE_P(
    Outputs, OutputAllocationFailureTest,
    testing::Values(
      OutputCase{ "PngOfGrey", [](std::string& out) { WritePng(out, Shaded(70, 50, 1)); } },
      OutputCase{ "PngOfColour", [](std::string& out) { WritePng(out, Shaded(70, 50, 3)); } },
      OutputCase{ "GifOfGreyFrames",
                  [](std::string& out) { WriteGif(out, { Shaded(40, 30, 1), Shaded(40, 30, 1) }, { 10, 10 }); } },
      OutputCase{ "GifOfGreyUnderTheBanner", [](std::string& out) { WriteGif(out, { GreyWithBanner(300, 40) }, {}); } },
      OutputCase{ "GifOfAColourFrameBetweenGreyOnes",
                  [](std::string& out) {
                    WriteGif(out, { Shaded(50, 30, 1), Shaded(50, 30, 3), Shaded(50, 30, 1) }, { 2, 2, 2 });
                  } },
      OutputCase{ "GifQuantised",
                  [](std::string& out) { WriteGif(out, { Shaded(60, 40, 3), Shaded(60, 40, 3) }, { 4, 4 }); } },
      OutputCase{ "Annotation",
                  [](std::string& out) {
                    Image8 img = Shaded(200, 80, 3);
                    DrawAnnotation(img, { "DOE^JANE  ID 12345", "Ren\xc3\xa9  CT  1 of 1" });
                    out.assign(reinterpret_cast<const char*>(img.data()), img.size());
                  } }),
    [](const testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });


  Image8 Noise(int width, int height, int channels, unsigned int seed)
  {
    Image8 img(width, height, 1, channels);
    cimg_for(img, p, unsigned char)
    {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      *p = static_cast<unsigned char>(seed >> 7);
    }
    return img;
  }

  struct WriterCostCase
  {
    const char* name;
    std::vector<Image8> frames;
    bool gif;
  };

  class WriterCostTest : public testing::TestWithParam<WriterCostCase>
  {
  };

  // A caller bounds an answer's cost before it decodes anything: what a
  // writer then holds stays within its figure, on noise, which compresses
  // least, and not far below it, or the figure would refuse what fits.
  TEST_P(WriterCostTest, HoldsNoMoreThanItsFigure)
  {
    const WriterCostCase& c = GetParam();
    const Image8& first = c.frames[0];
    const std::vector<uint16_t> delays(c.frames.size(), 5);
    ResetPeakHeap();
    const long long before = HeapInUse();
    {
      std::string bytes;
      if (c.gif)
      {
        WriteGif(bytes, c.frames, delays);
      }
      else
      {
        WritePng(bytes, first);
      }
    }
    const long long held = PeakHeapSinceReset() - before;
    const long long figure = static_cast<long long>(
      c.gif ? GifWriterBytesAtMost(first.width(), first.height(), c.frames.size())
            : PngWriterBytesAtMost(first.width(), first.height(), first.spectrum()));
    EXPECT_LE(held, figure);
    EXPECT_GE(held, figure / 3);
  }

  INSTANTIATE_TEST_SUITE_P(
    Writers, WriterCostTest,
    testing::Values(WriterCostCase{ "PngOfGrey", { Noise(900, 700, 1, 7u) }, false },
                    WriterCostCase{ "PngOfColour", { Noise(900, 700, 3, 8u) }, false },
                    WriterCostCase{ "PngOfOneColumn", { Noise(1, 3000, 3, 9u) }, false },
                    WriterCostCase{ "GifOfGrey", { Noise(900, 700, 1, 10u) }, true },
                    WriterCostCase{ "GifOfGreyFrames", { Noise(400, 300, 1, 11u), Noise(400, 300, 1, 12u),
                                                         Noise(400, 300, 1, 13u) }, true },
                    WriterCostCase{ "GifQuantised", { Noise(600, 500, 3, 14u), Noise(600, 500, 3, 15u) }, true }),
    [](const testing::TestParamInfo<WriterCostCase>& info) { return std::string(info.param.name); });


  // A line's cost is in proportion to the image's width, not to its own.
  TEST(AnnotationBound, ALongLineTakesWhatTheWidthNeeds)
  {
    const std::vector<std::string> lines(2, std::string(10 << 20, 'M'));
    Image8 img = Shaded(200, 80, 3);
    LargestAllocationSinceLastAsked();
    ResetPeakHeap();
    const long long before = HeapInUse();
    DrawAnnotation(img, lines);
    EXPECT_LE(LargestAllocationSinceLastAsked(), 64u << 10);
    EXPECT_LE(PeakHeapSinceReset() - before, 64 << 10);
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
