/*
 * Compares the JPEG bytes of WriteJpeg with those of the CImg library's own saver, for generated
 * pictures of several sizes and qualities. The reference is saved to a temporary file and read
 * back into a string. Further tests cover the refusals, which must come as CImg exceptions, and
 * the empty image. Standard error is captured around most WriteJpeg calls, because libjpeg's
 * default handlers print there.
 */
#include "JpegWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{
  using Image8 = cimg_library::CImg<unsigned char>;

  // What the image library's own saver writes for the image.
  std::string SavedByTheImageLibrary(const Image8& img, unsigned int quality)
  {
    // A nameless file, as both systems have one (open_memstream is POSIX's).
    std::FILE* stream = std::tmpfile();
    if (stream == nullptr)
    {
      ADD_FAILURE() << "tmpfile";
      return "";
    }
    img.save_jpeg(stream, quality);
    // The saver leaves the position at the end of what it wrote, so this is the file's size. A
    // failed ftell gives -1, which becomes an empty string below.
    const long size = std::ftell(stream);
    std::string jpeg(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    std::rewind(stream);
    // Asks for one item of the whole size, so 1 means that every byte arrived.
    if (!jpeg.empty() && std::fread(&jpeg[0], jpeg.size(), 1, stream) != 1)
    {
      ADD_FAILURE() << "reading back the image library's JPEG";
    }
    std::fclose(stream);
    return jpeg;
  }

  // Smooth shading, sharp edges and noise, so that every part of the codec
  // has work to do.
  Image8 Picture(int width, int height, int channels)
  {
    Image8 img(width, height, 1, channels);
    // A fixed start makes the picture the same on every run. It must not be zero, as the shifts
    // and xors below would then yield only zeros.
    unsigned int noise = 2463534242u;
    cimg_forXYC(img, x, y, c)
    {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      // Blocks of 7 by 5 pixels alternate between 0 and 60: (7, 0) gives 60, (7, 5) gives 0.
      const int edge = ((x / 7 + y / 5) % 2) * 60;
      // At (10, 4) in channel 1 the sum is 30 + 8 + 50 + 60 plus noise of 0 to 15, so 148 to 163.
      // Larger sums wrap at 256, which adds more sharp edges.
      img(x, y, 0, c) = static_cast<unsigned char>((x * 3 + y * 2 + c * 50 + edge + noise % 16) % 256);
    }
    return img;
  }

  struct EncodeCase
  {
    const char* name;
    Image8 img;
    unsigned int quality;
  };

  class JpegWriterTest : public testing::TestWithParam<EncodeCase>
  {
  };

  TEST_P(JpegWriterTest, WritesTheBytesOfTheImageLibrarysSaver)
  {
    const EncodeCase& c = GetParam();
    // Leftover content shows that the writer replaces the string and does not append to it.
    std::string jpeg = "stale";
    testing::internal::CaptureStderr();
    WriteJpeg(jpeg, c.img, c.quality);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    const std::string expected = SavedByTheImageLibrary(c.img, c.quality);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected.size(), jpeg.size());
    // Compared as a bool so that a mismatch does not print two binary files.
    EXPECT_TRUE(expected == jpeg) << "the bytes differ";
  }

  INSTANTIATE_TEST_SUITE_P(
    Images, JpegWriterTest,
    testing::Values(
      EncodeCase{ "Rgb", Picture(50, 40, 3), 100 },
      EncodeCase{ "OddSizedRgb", Picture(333, 77, 3), 100 },
      EncodeCase{ "SmallOddSizedRgb", Picture(17, 9, 3), 100 },
      EncodeCase{ "OnePixel", Picture(1, 1, 3), 100 },
      EncodeCase{ "OneColumn", Picture(1, 131, 3), 100 },
      EncodeCase{ "LargerThanTheFirstBlock", Picture(700, 500, 3), 100 },
      EncodeCase{ "LowerQuality", Picture(64, 64, 3), 75 },
      EncodeCase{ "QualityAboveTheTopIsTheTop", Picture(40, 30, 3), 250 }),
    [](const testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.name); });


  // libjpeg's standard error manager would end the process here.
  TEST(JpegWriter, AnImageLibjpegRefusesRaisesWithItsReason)
  {
    // One pixel wider than the 65500 that libjpeg allows.
    const Image8 wide(65501, 1, 1, 3, 0);
    std::string jpeg;
    testing::internal::CaptureStderr();
    try
    {
      WriteJpeg(jpeg, wide, 100);
      ADD_FAILURE() << "no exception";
    }
    catch (const cimg_library::CImgIOException& e)
    {
      EXPECT_STREQ("save_jpeg(): Maximum supported image dimension is 65500 pixels.", e.what());
    }
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
  }


  // The answers draw in colour: any other image is a mistake of the caller,
  // refused before libjpeg sees it.
  TEST(JpegWriter, AnImageOfOtherThanThreeChannelsIsRefused)
  {
    for (const int channels : { 1, 2, 4 })
    {
      std::string jpeg = "stale";
      testing::internal::CaptureStderr();
      try
      {
        WriteJpeg(jpeg, Picture(31, 29, channels), 100);
        ADD_FAILURE() << channels << " channels: no exception";
      }
      catch (const cimg_library::CImgArgumentException& e)
      {
        EXPECT_EQ("save_jpeg(): Image of " + std::to_string(channels) + " channels, not 3.", std::string(e.what()));
      }
      EXPECT_EQ("", testing::internal::GetCapturedStderr());
      // A refused image must leave the caller's string as it was.
      EXPECT_EQ("stale", jpeg);
    }
  }


  TEST(JpegWriter, AnEmptyImageGivesNoBytesAsTheLibraryDoes)
  {
    std::string jpeg = "stale";
    // An empty CImg has 0 channels, yet it must not be refused like the counts in the test above.
    WriteJpeg(jpeg, Image8(), 100);
    EXPECT_EQ("", jpeg);
    EXPECT_EQ("", SavedByTheImageLibrary(Image8(), 100));
  }
}
