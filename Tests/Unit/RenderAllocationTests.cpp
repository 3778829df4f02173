// What rendering allocates, counted by the replaced allocator: within the
// bound judged from the header, nothing of a hostile object's declared size,
// and a clean refusal wherever memory runs out.
#include "DicomFixtures.h"
#include "FailingAllocator.h"
#include "FakeHost.h"
#include "SampleFiles.h"

#include "Rendering/ImageHeader.h"
#include "Rendering/OutputSize.h"
#include "Rendering/RenderBudget.h"
#include "Rendering/RenderedAnswer.h"

#include <dcmtk/dcmdata/dcistrmb.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <new>

namespace
{
  // An invented address that serves only to tell the answer apart; no object lies there.
  KelvanePluginRestOutput* const output = reinterpret_cast<KelvanePluginRestOutput*>(0x5010);

  RenderOptions Png(uint32_t rows = 0, uint32_t columns = 0)
  {
    RenderOptions options;
    options.format = ImageFormat::Png;
    options.mimeType = "image/png";
    options.rows = rows;
    options.columns = columns;
    return options;
  }

  // The estimate the renderer judged the object by.
  uint64_t Estimate(const std::string& dicom, const RenderOptions& options)
  {
    DcmFileFormat file;
    DcmInputBufferStream stream;
    stream.setBuffer(dicom.data(), static_cast<offile_off_t>(dicom.size()));
    // Tells DCMTK that the buffer holds the whole object, so that read() does not wait for more
    // data. The stream reads from the caller's string, which has to outlive it.
    stream.setEos();
    file.transferInit();
    file.read(stream);
    file.transferEnd();
    ImageHeader header;
    std::string problem;
    EXPECT_EQ(HeaderResult::Image, ReadImageHeader(*file.getDataset(), header, problem)) << problem;
    // The output size enters the cost too, so a request for 256 x 256 has its own estimate for the
    // same object.
    return FrameCost(header, ComputeOutputSize(header.columns, header.rows, header.pixelAspect, options));
  }

  class RenderAllocation : public testing::Test
  {
  protected:
    FakeHost host_;

    void SetUp() override
    {
      ASSERT_EQ(0, KelvanePluginInitialize(host_.Context()));
    }

    void TearDown() override
    {
      // Finalised before the balance is checked, so blocks given back during finalisation still
      // count as returned.
      KelvanePluginFinalize();
      EXPECT_TRUE(host_.MemoryBalanced());
    }

    // The most the rendering held at once beyond the object's two copies
    // (the host's block, and DCMTK's while it parses it from there).
    long long PeakBeyondTheObject(const std::string& dicom, const RenderOptions& options, int32_t& result)
    {
      // The host's stored object and the cleared records are settled before the heap is measured,
      // so neither counts towards the peak.
      host_.SetDicom("i1", dicom);
      host_.ClearCalls();
      ResetPeakHeap();
      const long long before = HeapInUse();
      result = AnswerRendered(output, "i1", options);
      // With 3 MB in use before, a peak of 9 MB and an object of 1 MB, this gives 9 - 3 - 2 = 4
      // MB. The sum is signed because it falls below zero when the rendering holds less than the
      // two copies.
      return PeakHeapSinceReset() - before - 2 * static_cast<long long>(dicom.size());
    }
  };
}


TEST_F(RenderAllocation, RenderingStaysWithinTheEstimateJudgedFromTheHeader)
{
  std::vector<uint16_t> ramp(1024 * 1024);
  for (size_t i = 0; i < ramp.size(); i++)
  {
    // The samples run from 0 to 4095, the whole range of 12 bits, and start again every four rows.
    ramp[i] = static_cast<uint16_t>(i % 4096);
  }
  const std::string large = ToBytes(*GreyObject(1024, 1024, 1, ramp));
  std::unique_ptr<DcmFileFormat> rescaled = GreyObject(1024, 1024, 1, ramp, 12, true);
  // A sample of 1000 becomes 0.37 x 1000 - 1024.5 = -654.5, so the rescaled values are neither
  // whole nor all positive.
  rescaled->getDataset()->putAndInsertString(DCM_RescaleSlope, "0.37");
  rescaled->getDataset()->putAndInsertString(DCM_RescaleIntercept, "-1024.5");
  struct Case
  {
    const char* name;
    std::string dicom;
    RenderOptions options;
  };
  const Case cases[] = {
    { "CT_small.dcm", ReadSampleDicom("CT_small.dcm"), Png() },
    { "MR_small_jp2klossless.dcm", ReadSampleDicom("MR_small_jp2klossless.dcm"), Png() },
    { "SC_rgb_rle.dcm", ReadSampleDicom("SC_rgb_rle.dcm"), Png() },
    { "1024 x 1024, 16 bits", large, Png() },
    { "1024 x 1024, 16 bits, 256 x 256", large, Png(256, 256) },
    { "1024 x 1024, signed, rescaled by a fraction", ToBytes(*rescaled), Png() },
  };
  for (const Case& c : cases)
  {
    int32_t result = -1;
    const long long peak = PeakBeyondTheObject(c.dicom, c.options, result);
    // Fatal, because a refused object would hold little memory and meet the bound without having
    // been rendered.
    ASSERT_EQ(0, result) << c.name;
    const uint64_t estimate = Estimate(c.dicom, c.options);
    // Fixed costs beside the frame's, whatever its size: the libraries' own
    // state (OpenJPEG's takes about a megabyte).
    const long long fixed = 4 << 20;
    std::printf("[ figures  ] %s: peak %lld bytes beyond the object, estimate %llu\n", c.name, peak,
                static_cast<unsigned long long>(estimate));
    EXPECT_LE(peak, static_cast<long long>(estimate) + fixed) << c.name;
  }
}


TEST_F(RenderAllocation, OnlyTheFrameAskedIsDecoded)
{
  // 40 frames of 256 x 256 at 16 bits, each of one value: a few kilobytes
  // compressed, 5 MiB decoded, 128 KiB a frame.
  std::vector<uint16_t> samples(size_t(256) * 256 * 40);
  for (size_t i = 0; i < samples.size(); i++)
  {
    // The division comes first and drops the remainder, so samples 0 to 65535 are 0, the next
    // 65536 are 100, and the last frame is 3900.
    samples[i] = static_cast<uint16_t>(i / (256 * 256) * 100);
  }
  std::unique_ptr<DcmFileFormat> file = GreyObject(256, 256, 40, samples);
  const std::string rle = ToRleBytes(*file);
  RenderOptions options = Png();
  options.frameNumber = 30;
  int32_t result = -1;
  const long long peak = PeakBeyondTheObject(rle, options, result);
  ASSERT_EQ(0, result);
  // The peak has twice this size taken off. Keeping the object under 256 KiB limits that deduction
  // to 512 KiB, too little to hide 5 MiB of decoded frames.
  EXPECT_LT(rle.size(), size_t(256) << 10);
  std::printf("[ figures  ] frame 30 of 40 RLE frames of 256 x 256: peak %lld bytes beyond the object\n", peak);
  // 1 MiB leaves room for one frame of 128 KiB and its working memory, but not for all 40.
  EXPECT_LT(peak, 1 << 20);
}


TEST_F(RenderAllocation, HostileObjectsCostNothingOfTheirDeclaredSize)
{
  std::unique_ptr<DcmFileFormat> huge(new DcmFileFormat);
  {
    const std::string bytes = ReadSampleDicom("MR_small_jp2klossless.dcm");
    DcmInputBufferStream stream;
    stream.setBuffer(bytes.data(), static_cast<offile_off_t>(bytes.size()));
    stream.setEos();
    huge->transferInit();
    huge->read(stream);
    huge->transferEnd();
    // 65535 is the most these 16-bit attributes can hold. Together they declare 4,294,836,225
    // pixels, over 8 GB at two bytes each, while the compressed data stays that of the small
    // image.
    huge->getDataset()->putAndInsertString(DCM_Rows, "65535");
    huge->getDataset()->putAndInsertString(DCM_Columns, "65535");
  }
  // Written in the transfer syntax it was read in, so the compressed pixel data need not be
  // decoded to write the object.
  const std::string hugeBytes = ToBytes(*huge, huge->getDataset()->getOriginalXfer());
  for (const std::string& dicom : { hugeBytes, NestedSequences(10000) })
  {
    // Starts as success, so that only a refusal returned by the renderer meets the check below.
    int32_t result = 0;
    const long long peak = PeakBeyondTheObject(dicom, Png(), result);
    EXPECT_EQ(-1, result);
    EXPECT_LE(peak, 1 << 20);
  }
}


TEST_F(RenderAllocation, MemoryRunningOutAnywhereGivesARefusal)
{
  const std::string dicom = ReadSampleDicom("SC_rgb_rle.dcm");
  host_.SetDicom("i1", dicom);
  // Each round lets the rendering get seven allocations further before memory runs out. If it
  // needs 100, the rounds from 0 to 98 fail and the one at 105 completes and ends the loop, which
  // has no other limit.
  for (long n = 0;; n += 7)
  {
    host_.ClearCalls();
    FailAllocationsAfter(n);
    int32_t result = 0;
    bool thrown = false;
    try
    {
      result = AnswerRendered(output, "i1", Png());
    }
    catch (const std::bad_alloc&)
    {
      thrown = true;  // the handler's own catch makes it a refusal
    }
    // Failing stops before the checks, because googletest allocates memory for its own messages.
    // The result tells whether this round ran out at all.
    const bool failed = StopFailingAllocations();
    if (!failed)
    {
      EXPECT_EQ(0, result);
      EXPECT_EQ(1u, host_.Answers().size());
      break;
    }
    // Running out may show as an exception or as a refusal the renderer returns itself. Only in
    // the second case must there be no answer yet, since an exception is still on its way to the
    // handler.
    EXPECT_TRUE(thrown || result == -1) << "allocation " << n;
    EXPECT_TRUE(thrown || host_.Answers().empty()) << "allocation " << n;
  }
}
