/*
 * Encodes small synthetic pictures as GIF, decodes the bytes again and compares pixels, delays,
 * palette sizes and looping with what went in. The picture builders feed Write(), which encodes
 * through WriteGif; DecodeGif reads the result back and Compare() measures the error against a
 * tolerance. Tables of cases drive the colour and refusal tests, where a refusal must give an
 * exact message and leave the output string untouched. The last tests feed GifEncoder frame by
 * frame and hold it to the same bytes and the same rules.
 */
#include "ImageDecoders.h"

#include "Rendering/Annotation.h"
#include "Rendering/GifWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace
{
  using Image8 = cimg_library::CImg<unsigned char>;
  using Frames = std::vector<Image8>;

  // Every grey level, in bands that differ from frame to frame.
  Image8 GreyRamp(int width, int height, int shift)
  {
    Image8 img(width, height, 1, 1);
    cimg_forXY(img, x, y)
    {
      // The level grows by one per pixel and wraps: at width 37 and shift 0, pixel (36, 6) gets
      // 258 % 256 = 2. All 256 levels appear only in frames of 256 pixels or more; an 8x8 ramp has
      // 64.
      img(x, y) = static_cast<unsigned char>((x + y * width + shift) % 256);
    }
    return img;
  }

  // Three equal channels take the same greys through the encoder as a colour frame.
  Image8 AsColour(const Image8& grey)
  {
    Image8 colour(grey.width(), grey.height(), 1, 3);
    cimg_forXYC(colour, x, y, c)
    {
      colour(x, y, 0, c) = grey(x, y);
    }
    return colour;
  }

  // A photograph's worth of colours: smooth shading in every channel, and noise.
  Image8 ColourPicture(int width, int height, unsigned int seed)
  {
    Image8 img(width, height, 1, 3);
    unsigned int noise = seed;
    cimg_forXY(img, x, y)
    {
      // A xorshift step per pixel, so a seed always gives the same picture. The seed must not be
      // zero, which these steps would leave at zero.
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      // Dividing by one less than the side makes the shading reach 255 at the far edge, and needs
      // sides of at least 2.
      img(x, y, 0, 0) = static_cast<unsigned char>(x * 255 / (width - 1));
      img(x, y, 0, 1) = static_cast<unsigned char>(y * 255 / (height - 1));
      // The shading stays at 126 or less and the noise at 23 or less, so the sum, at most 149,
      // fits a byte without wrapping.
      img(x, y, 0, 2) = static_cast<unsigned char>((x + y) * 127 / (width + height) + noise % 24);
    }
    return img;
  }

  // The largest difference of any sample, and the mean one.
  struct Difference
  {
    int largest = 0;
    double mean = 0;
  };

  Difference Compare(const Image8& expected, const Image& decoded)
  {
    Difference difference;
    EXPECT_EQ(expected.width(), decoded.width);
    EXPECT_EQ(expected.height(), decoded.height);
    if (expected.width() != decoded.width || expected.height() != decoded.height)
    {
      // Two bytes differ by 255 at most, so 256 fails every tolerance used here. The mean stays 0
      // and would not show the mismatch.
      difference.largest = 256;
      return difference;
    }
    long long total = 0;
    cimg_forXY(expected, x, y)
    {
      for (int c = 0; c < 3; c++)
      {
        // A grey frame's one channel is held against all three decoded ones, so a tinted grey
        // counts as an error too.
        const int want = expected(x, y, 0, expected.spectrum() == 1 ? 0 : c);
        const int d = std::abs(want - decoded.At(x, y, c));
        difference.largest = std::max(difference.largest, d);
        total += d;
      }
    }
    difference.mean = static_cast<double>(total) / (3.0 * expected.width() * expected.height());
    return difference;
  }

  // Encodes the frames twice: the output must depend on the frames and delays alone, and the first
  // run must print nothing.
  std::string Write(const Frames& frames, const std::vector<uint16_t>& delays = {})
  {
    std::string gif;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    WriteGif(gif, frames, delays);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    std::string again;
    WriteGif(again, frames, delays);
    // Compared inside EXPECT_TRUE, so that a mismatch does not print two binary files.
    EXPECT_TRUE(again == gif) << "the same frames gave other bytes";
    return gif;
  }


  TEST(GifWriter, OneGreyFrameIsExactWithoutExtensions)
  {
    const Image8 frame = GreyRamp(37, 23, 0);
    const DecodedGif gif = DecodeGif(Write({ frame }));
    // The extension blocks for delays and looping came with GIF89a; a lone frame without a delay
    // needs none, so the older version is expected.
    EXPECT_EQ("GIF87a", gif.version);
    EXPECT_EQ(37, gif.width);
    EXPECT_EQ(23, gif.height);
    ASSERT_EQ(1u, gif.frames.size());
    EXPECT_EQ(0, Compare(frame, gif.frames[0]).largest);
    EXPECT_EQ(256, gif.paletteSizes[0]);
    EXPECT_EQ(-1, gif.delays[0]);
    EXPECT_FALSE(gif.loops);
  }


  TEST(GifWriter, GreyFramesAnimateForEverAtTheirDelays)
  {
    const Frames frames = { GreyRamp(40, 30, 0), GreyRamp(40, 30, 85), GreyRamp(40, 30, 170) };
    // 65535 is the most that a delay's 16 bits can hold, so it must come back neither clipped nor
    // wrapped.
    const DecodedGif gif = DecodeGif(Write(frames, { 4, 10, 65535 }));
    EXPECT_EQ("GIF89a", gif.version);
    ASSERT_EQ(3u, gif.frames.size());
    EXPECT_EQ((std::vector<int>{ 4, 10, 65535 }), gif.delays);
    EXPECT_TRUE(gif.loops);
    // In the looping extension a count of 0 means repeating without end.
    EXPECT_EQ(0, gif.loopCount);
    for (size_t i = 0; i < frames.size(); i++)
    {
      EXPECT_EQ(0, Compare(frames[i], gif.frames[i]).largest) << "frame " << i;
    }
  }


  // The largest difference allowed in any sample, and in the mean.
  struct Tolerance
  {
    int largest;
    double mean;
  };
  const Tolerance exact = { 0, 0.0 };
  // For frames that need slightly more than 256 entries: a ramp 256 wide has every grey in each
  // row, so with the banner's colours added some greys must share an entry.
  const Tolerance withinALevel = { 1, 0.5 };
  // giflib's median cut and a pass to the nearest entries, on a hard case
  // (every channel shaded, one noisy), measured at 46 at most and 6.7 on
  // average.
  const Tolerance quantised = { 50, 7.5 };

  // The test indexes tolerances by frame without a check, so a case needs as many of them as
  // frames.
  struct ColourCase
  {
    const char* name;
    Frames frames;
    std::vector<Tolerance> tolerances;  // each frame's
  };

  class GifColourTest : public testing::TestWithParam<ColourCase>
  {
  };

  TEST_P(GifColourTest, DecodesWithinItsTolerance)
  {
    const ColourCase& c = GetParam();
    std::vector<uint16_t> delays(c.frames.size(), 7);
    const DecodedGif gif = DecodeGif(Write(c.frames, delays));
    ASSERT_EQ(c.frames.size(), gif.frames.size());
    // Each case passes delays, even for a single frame, but looping is expected only from two
    // frames on.
    EXPECT_EQ(c.frames.size() > 1, gif.loops);
    for (size_t i = 0; i < c.frames.size(); i++)
    {
      const Difference difference = Compare(c.frames[i], gif.frames[i]);
      EXPECT_LE(difference.largest, c.tolerances[i].largest) << "frame " << i;
      EXPECT_LE(difference.mean, c.tolerances[i].mean) << "frame " << i;
      EXPECT_LE(gif.paletteSizes[i], 256);
    }
  }

  // Takes its image by value, so the banner is drawn on a copy.
  Image8 WithBanner(Image8 img)
  {
    DrawBanner(img);
    return img;
  }

  // 6 levels a channel: 216 colours.
  Image8 FewColours(int width, int height)
  {
    Image8 img(width, height, 1, 3);
    cimg_forXYC(img, x, y, c)
    {
      // The remainder, 0 to 5, times 51 spans 0 to 255. Pixel (7, 1) gives 9 % 6 = 3, so 153, in
      // the first channel, and 6 % 6 = 0 in the other two.
      img(x, y, 0, c) = static_cast<unsigned char>(51 * ((x / (c + 1) + y * (c + 2)) % 6));
    }
    return img;
  }

  // The lambda at the end turns each name into part of a test's name, so names must be unique and
  // hold only letters, digits and underscores. The cases of several frames mix tolerances: an
  // exact frame must stay exact beside quantised ones.
  INSTANTIATE_TEST_SUITE_P(
    Frames, GifColourTest,
    testing::Values(
      // 256 colours or fewer: every one kept.
      ColourCase{ "FewColours", { FewColours(61, 43) }, { exact } },
      ColourCase{ "GreyAsColour", { AsColour(GreyRamp(64, 64, 3)) }, { exact } },
      // Every grey and a red banner: the banner exact, each grey within a level.
      ColourCase{ "GreyUnderTheBanner", { WithBanner(AsColour(GreyRamp(256, 64, 0))) }, { withinALevel } },
      ColourCase{ "GreyFramesUnderTheBanner",
                  { WithBanner(AsColour(GreyRamp(256, 64, 0))), WithBanner(AsColour(GreyRamp(256, 64, 100))) },
                  { withinALevel, withinALevel } },
      // Thousands of colours: giflib's quantiser.
      ColourCase{ "Photograph", { ColourPicture(160, 120, 2463534242u) }, { quantised } },
      ColourCase{ "PhotographFrames",
                  { ColourPicture(160, 120, 1u), WithBanner(ColourPicture(160, 120, 77u)), FewColours(160, 120) },
                  { quantised, quantised, exact } },
      ColourCase{ "GreyFrameAfterAColourOne", { ColourPicture(64, 48, 5u), GreyRamp(64, 48, 9) },
                  { quantised, exact } }),
    [](const testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.name); });


  // The animation holds 1000 frames; those of the bound's test share one
  // buffer.
  Frames Views(Image8& buffer, size_t count)
  {
    // The last argument makes an image that does not own its pixels, and CImg's copies of a shared
    // image stay shared. The buffer must therefore outlive the frames.
    return Frames(count, Image8(buffer.data(), buffer.width(), buffer.height(), 1, buffer.spectrum(), true));
  }

  TEST(GifWriter, TheLargestNumberOfFramesIsWritten)
  {
    Image8 buffer = GreyRamp(2, 2, 0);
    // Exactly at the limit; one frame more is a case of the refusal table.
    const Frames frames = Views(buffer, maxGifFrames);
    const DecodedGif gif = DecodeGif(Write(frames, std::vector<uint16_t>(frames.size(), 1)));
    EXPECT_EQ(maxGifFrames, gif.frames.size());
  }


  struct RefusalCase
  {
    const char* name;
    Frames frames;
    std::vector<uint16_t> delays;
    const char* message;
  };

  class GifRefusalTest : public testing::TestWithParam<RefusalCase>
  {
  };

  TEST_P(GifRefusalTest, RaisesAndWritesNothing)
  {
    const RefusalCase& c = GetParam();
    // Must survive the call: output may be stored only once the whole GIF has succeeded.
    std::string gif = "stale";
    try
    {
      WriteGif(gif, c.frames, c.delays);
      // Not fatal, so the check of the output below still runs.
      ADD_FAILURE() << "no exception";
    }
    catch (const cimg_library::CImgIOException& e)
    {
      EXPECT_STREQ(c.message, e.what());
    }
    EXPECT_EQ("stale", gif);
  }

  // At namespace scope because the views in the table below point at these pixels while the tests
  // run.
  Image8 sharedPixels(520, 520, 1, 1, 0);

  // A frame of 520x520 has 270400 pixels: 992 of them make 268236800, within the limit, and 993
  // make 268507200, just past it while under 1000 frames. The 1001 frames break both limits, and
  // the message expected shows that the frame count is checked first.
  INSTANTIATE_TEST_SUITE_P(
    Frames, GifRefusalTest,
    testing::Values(
      RefusalCase{ "NoFrame", {}, {}, "save_gif(): No frame to write." },
      RefusalCase{ "PastTheFrames", Views(sharedPixels, maxGifFrames + 1),
                   std::vector<uint16_t>(maxGifFrames + 1, 1), "save_gif(): 1001 frames, more than the limit of 1000." },
      RefusalCase{ "PastThePixels", Views(sharedPixels, 993), std::vector<uint16_t>(993, 1),
                   "save_gif(): 268507200 pixels in all, more than the limit of 268435456." },
      RefusalCase{ "PastAGifSide", { Image8(65536, 1, 1, 1, 0) }, {},
                   "save_gif(): Frame of 65536x1 pixels, not within 1 to 65535 a side." },
      RefusalCase{ "EmptyFrame", { Image8() }, {}, "save_gif(): Frame of 0x0 pixels, not within 1 to 65535 a side." },
      RefusalCase{ "DelaysMissing", { Image8(4, 4, 1, 1, 0), Image8(4, 4, 1, 1, 0) }, { 5 },
                   "save_gif(): 1 delays for 2 frames." },
      RefusalCase{ "FramesOfTwoSizes", { Image8(4, 4, 1, 1, 0), Image8(4, 5, 1, 1, 0) }, { 5, 5 },
                   "save_gif(): Frame of 4x5x1 pixels and 1 channels; all must be 4x4, of 1 or 3 channels." },
      RefusalCase{ "FourChannels", { Image8(4, 4, 1, 4, 0) }, {},
                   "save_gif(): Frame of 4x4x1 pixels and 4 channels; all must be 4x4, of 1 or 3 channels." }),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });
}


namespace
{
  TEST(GifEncoder, FrameAfterFrameGivesTheBytesOfTheWholeList)
  {
    const Frames frames = { GreyRamp(48, 32, 0), ColourPicture(48, 32, 3u), GreyRamp(48, 32, 50) };
    const std::vector<uint16_t> delays = { 3, 4, 5 };
    GifEncoder encoder(48, 32, frames.size());
    for (size_t i = 0; i < frames.size(); i++)
    {
      encoder.AddFrame(frames[i], delays[i]);
    }
    std::string gif;
    encoder.Finish(gif);
    EXPECT_TRUE(gif == Write(frames, delays));

    // The grey frames share the first one's palette, the colour one has its own.
    const DecodedGif decoded = DecodeGif(gif);
    ASSERT_EQ(3u, decoded.frames.size());
    // The middle frame is not held to exactness: its 1536 pixels each have their own pair of red
    // and green, far more colours than a palette holds.
    EXPECT_EQ(0, Compare(frames[0], decoded.frames[0]).largest);
    EXPECT_EQ(0, Compare(frames[2], decoded.frames[2]).largest);
    EXPECT_EQ((std::vector<int>{ 3, 4, 5 }), decoded.delays);
  }


  // Gives the text of the exception, or a fixed text when none came, so that one EXPECT_EQ checks
  // both.
  std::string Message(const std::function<void()>& call)
  {
    try
    {
      call();
    }
    catch (const cimg_library::CImgIOException& e)
    {
      return e.what();
    }
    return "no exception";
  }

  TEST(GifEncoder, HoldsToTheFramesAnnounced)
  {
    const Image8 frame = GreyRamp(8, 8, 0);
    std::string gif = "stale";
    {
      // The inner scope destroys the encoder before the output is checked, so its destructor must
      // not write there either.
      GifEncoder encoder(8, 8, 2);
      encoder.AddFrame(frame, 1);
      // A refused Finish must leave the encoder usable, as the second frame is added after it.
      EXPECT_EQ("save_gif(): 1 frames of the 2 announced.", Message([&] { encoder.Finish(gif); }));
      encoder.AddFrame(frame, 1);
      EXPECT_EQ("save_gif(): More frames than the 2 announced.", Message([&] { encoder.AddFrame(frame, 1); }));
    }
    EXPECT_EQ("stale", gif);
    EXPECT_EQ("save_gif(): Frame of 8x9x1 pixels and 1 channels; all must be 8x8, of 1 or 3 channels.",
              Message([] { GifEncoder(8, 8, 1).AddFrame(GreyRamp(8, 9, 0), 0); }));
  }
}
