/*
 * Checks the PNG writer by a round trip and by its refusals. Generated pictures go through
 * WritePng() and back through DecodePng(), and must return with the same size, channels and
 * samples. Images that cannot be written must raise an exception with an exact message. Both tests
 * start from a string that already holds text, which shows whether the writer replaces it on
 * success and leaves it alone on failure.
 */
#include "ImageDecoders.h"

#include "Rendering/PngWriter.h"

#include <gtest/gtest.h>

#include <png.h>

#include <stdexcept>
#include <string>

namespace
{
  using Image8 = cimg_library::CImg<unsigned char>;

  // Shading, edges and noise, different in every channel.
  Image8 Picture(int width, int height, int channels)
  {
    Image8 img(width, height, 1, channels);
    // The fixed seed gives the same picture on every run. It must not be zero, because the shifts
    // and exclusive ors below would then yield zero for ever.
    unsigned int noise = 88172645u;
    cimg_forXYC(img, x, y, c)
    {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      // For x = 4, y = 0, c = 1 the shading gives 20 + 70, the checkerboard adds 90 and the noise
      // 0 to 31, so the sample lies between 180 and 211. Larger sums wrap at 256, which makes the
      // sharp edges.
      img(x, y, 0, c) = static_cast<unsigned char>((x * 5 + y * 3 + c * 70 + ((x / 4 + y / 3) % 2) * 90 + noise % 32) % 256);
    }
    return img;
  }

  ::testing::AssertionResult SamePixels(const Image8& expected, const Image& decoded)
  {
    // Sizes are compared first, since the loop below walks the expected image and would otherwise
    // ask the decoded one for samples it does not have.
    if (decoded.width != expected.width() || decoded.height != expected.height() ||
        decoded.channels != expected.spectrum())
    {
      return ::testing::AssertionFailure() << "decoded " << decoded.width << "x" << decoded.height << "x"
                                           << decoded.channels << ", expected " << expected.width() << "x"
                                           << expected.height() << "x" << expected.spectrum();
    }
    cimg_forXYC(expected, x, y, c)
    {
      if (decoded.At(x, y, c) != expected(x, y, 0, c))
      {
        return ::testing::AssertionFailure() << "sample (" << x << ", " << y << ", channel " << c << ") is "
                                             << int(decoded.At(x, y, c)) << ", expected " << int(expected(x, y, 0, c));
      }
    }
    return ::testing::AssertionSuccess();
  }

  struct PngCase
  {
    const char* name;
    Image8 img;
    int colourType;  // libpng's code of the written file
  };

  class PngWriterTest : public testing::TestWithParam<PngCase>
  {
  };

  TEST_P(PngWriterTest, DecodesBackToTheSamePixels)
  {
    const PngCase& c = GetParam();
    // Had the old text stayed in front, the result would not start with the PNG signature, and
    // would differ from the second write, which starts from an empty string.
    std::string png = "stale";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    WritePng(png, c.img);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ("", testing::internal::GetCapturedStdout());

    // No PNG has these values, so one that the decoder leaves unset fails the checks below.
    int colourType = -1, bitDepth = -1;
    const Image decoded = DecodePng(png, &colourType, &bitDepth);
    EXPECT_EQ(c.colourType, colourType);
    EXPECT_EQ(8, bitDepth);
    EXPECT_TRUE(SamePixels(c.img, decoded));

    // The same image, the same bytes.
    std::string again;
    WritePng(again, c.img);
    // Compared inside EXPECT_TRUE, so a mismatch does not print two binary strings.
    EXPECT_TRUE(again == png);
  }

  // The sizes cover single pixels, rows and columns as well as odd widths. The largest picture
  // holds 900 x 700 x 3 = 1,890,000 samples, and its noise keeps them from compressing to almost
  // nothing.
  INSTANTIATE_TEST_SUITE_P(
    Images, PngWriterTest,
    testing::Values(PngCase{ "Grey", Picture(64, 48, 1), PNG_COLOR_TYPE_GRAY },
                    PngCase{ "Rgb", Picture(50, 40, 3), PNG_COLOR_TYPE_RGB },
                    PngCase{ "OddSizedGrey", Picture(17, 9, 1), PNG_COLOR_TYPE_GRAY },
                    PngCase{ "OddSizedRgb", Picture(333, 77, 3), PNG_COLOR_TYPE_RGB },
                    PngCase{ "OnePixelGrey", Picture(1, 1, 1), PNG_COLOR_TYPE_GRAY },
                    PngCase{ "OnePixelRgb", Picture(1, 1, 3), PNG_COLOR_TYPE_RGB },
                    PngCase{ "OneColumnRgb", Picture(1, 131, 3), PNG_COLOR_TYPE_RGB },
                    PngCase{ "OneRowGrey", Picture(257, 1, 1), PNG_COLOR_TYPE_GRAY },
                    // Many chunks of compressed data.
                    PngCase{ "LargeRgb", Picture(900, 700, 3), PNG_COLOR_TYPE_RGB }),
    [](const testing::TestParamInfo<PngCase>& info) { return std::string(info.param.name); });


  struct RefusalCase
  {
    const char* name;
    Image8 img;
    const char* message;
  };

  class PngRefusalTest : public testing::TestWithParam<RefusalCase>
  {
  };

  // libpng's default handlers would print on stderr; its reason comes back
  // instead, and the string asked for is left as it was.
  TEST_P(PngRefusalTest, RaisesWithTheReasonAndWritesNothing)
  {
    // An exception of another type is not caught here, and googletest reports it as a failure.
    const RefusalCase& c = GetParam();
    std::string png = "stale";
    testing::internal::CaptureStderr();
    try
    {
      WritePng(png, c.img);
      ADD_FAILURE() << "no exception";
    }
    catch (const cimg_library::CImgIOException& e)
    {
      EXPECT_STREQ(c.message, e.what());
    }
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ("stale", png);
  }

  // The width is one past libpng's default limit of 1,000,000, and that refusal comes from libpng
  // itself. A default CImg has no channels, so the empty image is refused by its channel count.
  // The volume has one channel, which is allowed, so that only its two slices can be the reason.
  INSTANTIATE_TEST_SUITE_P(
    Images, PngRefusalTest,
    testing::Values(
      RefusalCase{ "PastLibpngsWidthLimit", Image8(1000001, 1, 1, 1, 0), "save_png(): Invalid IHDR data." },
      RefusalCase{ "Empty", Image8(), "save_png(): Image of 0 channels, not 1 or 3." },
      RefusalCase{ "TwoChannels", Image8(4, 4, 1, 2, 0), "save_png(): Image of 2 channels, not 1 or 3." },
      RefusalCase{ "FourChannels", Image8(4, 4, 1, 4, 0), "save_png(): Image of 4 channels, not 1 or 3." },
      RefusalCase{ "Volume", Image8(4, 4, 2, 1, 0), "save_png(): Image of 2 slices, not 1." }),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });
}
