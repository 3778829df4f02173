#include "SampleFiles.h"

#include "LibraryProbe.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
  struct ProbeCase
  {
    const char* file;
    unsigned long columns;
    unsigned long rows;
  };

  // The same 64x64 MR image stored native, JPEG-LS lossless and RLE, and a
  // 12-bit JPEG: DCMTK's decoders and its 8-bit output.
  const ProbeCase probeCases[] = {
    { "CT_small.dcm", 128, 128 },
    { "MR_small.dcm", 64, 64 },
    { "MR_small_jpeg_ls_lossless.dcm", 64, 64 },
    { "MR_small_RLE.dcm", 64, 64 },
    { "JPEG-lossy.dcm", 256, 1024 },
  };
}

TEST(LibraryProbe, DecodesEachTransferSyntaxAndWritesAGif)
{
  for (const ProbeCase& probe : probeCases)
  {
    SCOPED_TRACE(probe.file);
    const LibraryProbeResult result = ProbeLibraries(ReadSampleDicom(probe.file));
    EXPECT_EQ("", result.error);
    EXPECT_EQ(probe.columns, result.columns);
    EXPECT_EQ(probe.rows, result.rows);
    EXPECT_GT(result.outputSum, 0u);
    // A GIF of that many pixels takes more than its header and palette.
    EXPECT_GT(result.gifBytes, 800u);
  }
}

TEST(LibraryProbe, LosslessSyntaxesGiveTheNativeOutput)
{
  const uint64_t native = ProbeLibraries(ReadSampleDicom("MR_small.dcm")).outputSum;
  EXPECT_EQ(native, ProbeLibraries(ReadSampleDicom("MR_small_jpeg_ls_lossless.dcm")).outputSum);
  EXPECT_EQ(native, ProbeLibraries(ReadSampleDicom("MR_small_RLE.dcm")).outputSum);
}

TEST(LibraryProbe, OpenJpegDecodesJpeg2000)
{
  const LibraryProbeResult result = ProbeLibraries(ReadSampleDicom("JPEG2000.dcm"));
  EXPECT_EQ("", result.error);
  EXPECT_EQ(1, result.j2kComponents);
  EXPECT_EQ(256u, result.j2kWidth);
  EXPECT_EQ(1024u, result.j2kHeight);
}

TEST(LibraryProbe, RefusesWhatIsNotDicom)
{
  EXPECT_NE("", ProbeLibraries(std::string(200, 'x')).error);
}
