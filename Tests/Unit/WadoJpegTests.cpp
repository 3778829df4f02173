/*
 * Checks the JPEG that the preview of an instance is turned into, from the PNG body the host
 * serves to the bytes answered. A test first gives the host a body with SetPreview, or makes the
 * fetch fail, then calls Render and looks at the decoded pixels, or Refused and looks at the log
 * lines. The host and the scratch directory come from the JpegTest fixture, so this order matters:
 * what is set up before the request decides at which step it stops. Tables of cases cover pixel
 * formats, bodies that are no PNG, and the largest side.
 */
#include "JpegFixture.h"
#include "PlatformSkips.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace
{
  // The JPEG is lossy: a few levels of slack on flat areas.
  const int tolerance = 8;

  // A preview keeps its size and colours; the red banner is stamped where
  // it fits, and an image too small for it keeps every pixel.
  struct PreviewCase
  {
    // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    std::string png;
    int width;
    int height;
    Rgb background;  // what the preview shows away from the banner
    int tolerance;
    bool banner;
  };

  // The size and background are given apart from the PNG, so the expected values do not come from
  // the encoder. Here tolerance is the file's constant, not the member of the same name.
  PreviewCase Stamped(const char* name, std::string png, int width, int height, Rgb background)
  {
    return PreviewCase{ name, std::move(png), width, height, background, tolerance, true };
  }

  // Flat grey, which the JPEG keeps within two levels.
  PreviewCase TooSmallForTheBanner(const char* name, int width, int height)
  {
    // The PNG has one channel but the answer is expected with three, hence one 128 going in and
    // three in the background.
    return PreviewCase{ name, EncodePng(Uniform(width, height, { 128 })), width, height, { 128, 128, 128 }, 2, false };
  }

  class JpegPreviewTest : public JpegTest, public testing::WithParamInterface<PreviewCase>
  {
  };

  TEST_P(JpegPreviewTest, KeepsTheSizeAndColoursAndStampsARedBannerWhereItFits)
  {
    const PreviewCase& c = GetParam();
    SetPreview(c.png);
    const Image jpeg = Render();
    EXPECT_EQ(c.width, jpeg.width);
    EXPECT_EQ(c.height, jpeg.height);
    EXPECT_EQ(3, jpeg.channels);
    EXPECT_TRUE(AwayFromBannerIs(jpeg, c.background, c.tolerance));
    // Comparing with the flag makes one line serve both ways: a banner missing from a large image
    // fails, and so does one stamped on an image too small for it.
    EXPECT_EQ(c.banner, static_cast<bool>(HasRedBanner(jpeg)));
  }

  // Alpha is expected to be flattened onto black: grey 200 at alpha 128 gives 200 * 128 / 255,
  // about 100, and alpha 51 is a fifth, so 200, 100, 50 becomes 40, 20, 10. Sixteen-bit samples
  // keep their high byte: 0x8000 gives 128.
  INSTANTIATE_TEST_SUITE_P(
    Previews, JpegPreviewTest,
    testing::Values(
      Stamped("Grey", EncodePng(Uniform(64, 48, { 60 })), 64, 48, { 60, 60, 60 }),
      Stamped("Colour", EncodePng(Uniform(50, 40, { 20, 200, 40 })), 50, 40, { 20, 200, 40 }),
      Stamped("ColourWiderThanTheBanner", EncodePng(Uniform(300, 35, { 0, 0, 200 })), 300, 35, { 0, 0, 200 }),
      Stamped("Palette", EncodePalettePng(48, 40, { 10, 180, 90 }), 48, 40, { 10, 180, 90 }),
      Stamped("GreyAlphaOpaque", EncodePng(Uniform(48, 40, { 200, 255 })), 48, 40, { 200, 200, 200 }),
      Stamped("GreyAlphaHalf", EncodePng(Uniform(48, 40, { 200, 128 })), 48, 40, { 100, 100, 100 }),
      Stamped("GreyAlphaTransparent", EncodePng(Uniform(48, 40, { 200, 0 })), 48, 40, { 0, 0, 0 }),
      Stamped("RgbaOpaqueBlue", EncodePng(Uniform(48, 40, { 0, 0, 255, 255 })), 48, 40, { 0, 0, 255 }),
      Stamped("RgbaPartial", EncodePng(Uniform(48, 40, { 200, 100, 50, 51 })), 48, 40, { 40, 20, 10 }),
      Stamped("RgbaTransparent", EncodePng(Uniform(48, 40, { 255, 255, 255, 0 })), 48, 40, { 0, 0, 0 }),
      Stamped("SixteenBitGrey", EncodeGrey16Png(48, 40, 0x8000), 48, 40, { 128, 128, 128 }),
      TooSmallForTheBanner("OnePixel", 1, 1),
      TooSmallForTheBanner("TenByForty", 10, 40),
      TooSmallForTheBanner("FortyByTen", 40, 10),
      TooSmallForTheBanner("TenByTen", 10, 10)),
    [](const testing::TestParamInfo<PreviewCase>& info) { return std::string(info.param.name); });


  TEST_F(JpegTest, GreyPreviewIsGreyEverywhereButTheBanner)
  {
    SetPreview(EncodePng(Uniform(200, 60, { 128 })));
    const Image jpeg = Render();
    // Stops here on another channel count, because the loop reads channels 0 to 2 of each pixel.
    ASSERT_EQ(3, jpeg.channels);
    int red = 0;
    for (int y = 0; y < jpeg.height; y++)
    {
      for (int x = 0; x < jpeg.width; x++)
      {
        const int r = jpeg.At(x, y, 0), g = jpeg.At(x, y, 1), b = jpeg.At(x, y, 2);
        // There is no right-hand limit, so the rows 8 to 24 are left out up to the edge: (100, 10)
        // is not checked for grey, (100, 30) is.
        const bool inBanner = x >= 8 && y >= 8 && y <= 24;
        if (!inBanner)
        {
          ASSERT_NEAR(128, r, tolerance) << x << "," << y;
          ASSERT_NEAR(r, g, tolerance) << x << "," << y;
          ASSERT_NEAR(r, b, tolerance) << x << "," << y;
        }
        // Counted over the whole image, yet only banner pixels can add to it: outside, red has
        // just been held to 128 plus or minus 8, so at most 136, below the 150 asked for here.
        red += (r >= 150 && g <= 100 && b <= 100) ? 1 : 0;
      }
    }
    EXPECT_GT(red, 20) << "the banner text is red";
  }


  struct NotPngCase
  {
    const char* name;
    std::string body;
  };

  class JpegNotPngTest : public JpegTest, public testing::WithParamInterface<NotPngCase>
  {
  };

  TEST_P(JpegNotPngTest, LogsTheImageLibraryErrorAndRefuses)
  {
    SetPreview(GetParam().body);
    const std::vector<LogLine> lines = Refused();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(_KelvanePluginService_LogError, lines[0].level);
    const std::string prefix = "Error with CImg: ";
    EXPECT_EQ(prefix, lines[0].message.substr(0, prefix.size()));
    // The search starts after the prefix and accepts any position, since the library puts its own
    // text before the function's name.
    EXPECT_NE(std::string::npos, lines[0].message.find("load_png(", prefix.size())) << lines[0].message;
  }

  // Cut inside the image data, after a valid header.
  std::string TruncatedPng()
  {
    // A flat image would compress to so little that the cut might miss the image data. The pattern
    // varies from sample to sample, 0, 138, 25 and so on, which keeps that data the bulk of the
    // file.
    Image noise = Uniform(64, 64, { 0, 0, 0 });
    for (size_t i = 0; i < noise.pixels.size(); i++)
    {
      noise.pixels[i] = static_cast<uint8_t>(i * 7919 % 251);
    }
    const std::string png = EncodePng(noise);
    return png.substr(0, png.size() * 3 / 4);
  }

  // The signature holds no zero byte, so building a string from the literal keeps it whole, and
  // the hex escape ends at the P, which is no hex digit.
  INSTANTIATE_TEST_SUITE_P(
    Bodies, JpegNotPngTest,
    testing::Values(
      NotPngCase{ "Html", "<html><body>no preview</body></html>" },
      NotPngCase{ "Jpeg", EncodeJpeg(Uniform(16, 16, { 90, 90, 90 })) },
      NotPngCase{ "Empty", "" },
      NotPngCase{ "SignatureOnly", "\x89PNG\r\n\x1a\n" },
      NotPngCase{ "TruncatedPng", TruncatedPng() }),
    [](const testing::TestParamInfo<NotPngCase>& info) { return std::string(info.param.name); });


  // What a preview costs is bounded by its decoded bytes, read from its
  // header: a file of a few hundred bytes may claim a gigabyte of samples.
  TEST_F(JpegTest, PreviewThatWouldCostTooMuchIsRefusedFromItsHeader)
  {
    SetPreview(PngHeaderOnly(8192, 8192, 16, 6));  // 16-bit RGBA
    const std::vector<LogLine> lines = Refused();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(_KelvanePluginService_LogError, lines[0].level);
    // The figures are compared exactly, so another way of reckoning the cost changes this text.
    // The comparison stops at the opening quote because a file name follows.
    const std::string expected =
      "Error with CImg: load_png(): Image of 8192x8192 pixels, 4 channels of 16 bits, would take 470679552 bytes "
      "to render, more than the limit of 268435456 bytes, in file '";
    EXPECT_EQ(expected, lines[0].message.substr(0, expected.size()));
  }


  // A mammogram's size and depth stays within the bound.
  TEST_F(JpegTest, LargeSixteenBitGreyPreviewRenders)
  {
    const int width = 6000, height = 5000;
    RawPng png;
    png.width = width;
    png.height = height;
    png.bitDepth = 16;
    png.fast = true;
    // The resize fills with zeros and the loop writes only the first, high byte of each big-endian
    // sample, so the low bytes stay 0.
    png.rows.resize(static_cast<size_t>(width) * height * 2);
    for (int y = 0; y < height; y++)
    {
      for (int x = 0; x < width; x++)
      {
        png.rows[(static_cast<size_t>(y) * width + x) * 2] = static_cast<uint8_t>(y * 200 / height);
      }
    }
    SetPreview(EncodeRawPng(png));
    const Image jpeg = Render();
    EXPECT_EQ(width, jpeg.width);
    EXPECT_EQ(height, jpeg.height);
    // Row 40 lies below the banner and holds 40 * 200 / 5000 = 1, within 2 of 0. The last row
    // holds 4999 * 200 / 5000 = 199.
    EXPECT_NEAR(0, jpeg.At(3000, 40, 0), 2);
    EXPECT_NEAR(199, jpeg.At(3000, height - 1, 1), 3);
  }


  // libpng warns about a damaged ancillary chunk, by default on stderr.
  TEST_F(JpegTest, LibpngWarningsReachNeitherStderrNorTheLog)
  {
    SetPreview(GreyPngWithDamagedChunk(40, 40, 128));
    testing::internal::CaptureStderr();
    const Image jpeg = Render();  // also: only the four warning lines
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_TRUE(AwayFromBannerIs(jpeg, { 128, 128, 128 }, tolerance));
  }


  struct SideCase
  {
    const char* name;
    int width;
    int height;
    bool accepted;
  };

  class JpegLargeSideTest : public JpegTest, public testing::WithParamInterface<SideCase>
  {
  };

  TEST_P(JpegLargeSideTest, SidesAboveTheJpegLimitAreRefused)
  {
    const SideCase& c = GetParam();
    // The other side is one pixel, so the image is tiny and only the length of its side can be the
    // reason for a refusal.
    SetPreview(EncodePng(Uniform(c.width, c.height, { 77 })));
    if (c.accepted)
    {
      const Image jpeg = Render();
      EXPECT_EQ(c.width, jpeg.width);
      EXPECT_EQ(c.height, jpeg.height);
    }
    else
    {
      // libjpeg's own reason: its standard error manager would end the process.
      EXPECT_EQ(std::vector<LogLine>{ Error("Error with CImg: save_jpeg(): Maximum supported image dimension is "
                                            "65500 pixels.") },
                Refused());
    }
  }

  INSTANTIATE_TEST_SUITE_P(
    Sides, JpegLargeSideTest,
    testing::Values(SideCase{ "WidthAtTheLimit", 65500, 1, true }, SideCase{ "WidthAbove", 65501, 1, false },
                    SideCase{ "HeightAbove", 1, 65501, false }),
    [](const testing::TestParamInfo<SideCase>& info) { return std::string(info.param.name); });


  class JpegPreviewFetchFailureTest : public JpegTest, public testing::WithParamInterface<int32_t>
  {
  };

  TEST_P(JpegPreviewFetchFailureTest, RefusesSilentlyWithoutAScratchFile)
  {
    SKIP_ON_WINDOWS(SkipReason::removingTheWorkingDirectory);
    host_.FailRest(previewUri, GetParam());
    // No file could be made here: an attempt would show as an error line.
    scratch_.RemoveWhileInside();
    EXPECT_TRUE(Refused().empty());
    // Shows that the request got as far as the fetch, so the silence comes from the failed fetch
    // and not from an earlier stop.
    EXPECT_EQ(previewUri, host_.Gets().back());
  }

  // One positive and one negative code: a check for negative results alone would let 1 through as
  // a success.
  INSTANTIATE_TEST_SUITE_P(Results, JpegPreviewFetchFailureTest, testing::Values(1, -1));


  TEST_F(JpegTest, ScratchFileThatCannotBeCreatedIsReportedAndRefused)
  {
    SKIP_ON_WINDOWS(SkipReason::removingTheWorkingDirectory);
    // The preview is served normally, so the missing directory is the first thing that can go
    // wrong.
    SetPreview(EncodePng(Uniform(32, 32, { 128 })));
    scratch_.RemoveWhileInside();
    const std::vector<LogLine> lines = Refused();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(_KelvanePluginService_LogError, lines[0].level);
    const std::string prefix = "Error while processing a WADO request: Unable to create the temporary file: ";
    EXPECT_EQ(prefix, lines[0].message.substr(0, prefix.size()));
    EXPECT_TRUE(IsScratchFileName(lines[0].message.substr(prefix.size()))) << lines[0].message;
  }


  // Either JPEG type names the same rendering; the answer carries the type
  // asked for, and "image/jpg" when none was.
  TEST_F(JpegTest, BothJpegTypesAnswerTheSameBytesUnderTheTypeAskedFor)
  {
    SetPreview(EncodePng(Uniform(60, 40, { 70, 140, 210 })));
    const std::string expected = RenderedBody();
    for (const char* contentType : { "image/jpg", "image/jpeg" })
    {
      // Drops the calls of the request before, so that the logs and answers below belong to one
      // request.
      host_.ClearCalls();
      EXPECT_EQ(0, Run(WadoPairs("1", "1.1", "1.1.1", contentType))) << contentType;
      EXPECT_EQ(Prologue("1", "1.1", "1.1.1"), host_.Logs()) << contentType;
      const std::vector<Answer> answers = host_.Answers();
      ASSERT_EQ(1u, answers.size()) << contentType;
      EXPECT_EQ(contentType, answers[0].mimeType);
      EXPECT_TRUE(answers[0].body == expected) << contentType << ": other bytes than without a content type";
    }
  }


  TEST_F(JpegTest, EveryRequestFetchesAndRendersAnew)
  {
    SetPreview(EncodePng(Uniform(40, 40, { 30, 30, 30 })));
    const Image first = Render();
    // The two greys are 190 levels apart, far beyond the tolerance, so a body kept from the first
    // request would fail the second check.
    SetPreview(EncodePng(Uniform(40, 40, { 220, 220, 220 })));
    const Image second = Render();
    EXPECT_TRUE(AwayFromBannerIs(first, { 30, 30, 30 }, tolerance));
    EXPECT_TRUE(AwayFromBannerIs(second, { 220, 220, 220 }, tolerance));
  }
}
