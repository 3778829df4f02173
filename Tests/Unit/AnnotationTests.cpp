#include "Rendering/Annotation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
  using Image8 = cimg_library::CImg<unsigned char>;

  Image8 Filled(int width, int height, int channels, unsigned char value)
  {
    return Image8(width, height, 1, channels, value);
  }

  Image8 Noise(int width, int height, int channels)
  {
    Image8 img(width, height, 1, channels);
    unsigned int noise = 2463534242u;
    cimg_for(img, p, unsigned char)
    {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      *p = static_cast<unsigned char>(noise);
    }
    return img;
  }

  Image8 Annotated(Image8 img, const std::vector<std::string>& lines)
  {
    DrawAnnotation(img, lines);
    return img;
  }

  // The box of the pixels that differ between two images of one size;
  // false when none does.
  bool ChangedBox(const Image8& before, const Image8& after, int& x0, int& y0, int& x1, int& y1)
  {
    x0 = y0 = 1 << 30;
    x1 = y1 = -1;
    cimg_forXY(before, x, y)
    {
      bool changed = false;
      cimg_forC(before, c)
      {
        changed = changed || before(x, y, 0, c) != after(x, y, 0, c);
      }
      if (changed)
      {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
    }
    return x1 >= 0;
  }

  const std::vector<std::string> twoLines = { "DOE^JANE  ID 12345", "CT  Series 3  Image 41" };


  // On a white image the strip is all that changes: its box starts under the
  // banner, and what it holds is black, or white text.
  TEST(Annotation, TheStripUnderTheBannerIsOpaqueAndHoldsText)
  {
    const Image8 white = Filled(300, 200, 3, 255);
    const Image8 drawn = Annotated(white, twoLines);
    int x0, y0, x1, y1;
    ASSERT_TRUE(ChangedBox(white, drawn, x0, y0, x1, y1));
    EXPECT_EQ(7, x0);
    EXPECT_EQ(26, y0);
    EXPECT_LT(x1, 299) << "the strip is as wide as the text, not the image";
    EXPECT_GT(x1, 100);
    EXPECT_EQ(26 + 3 + 2 * 13 + 3 - 1, y1);

    int dark = 0, bright = 0;
    int brightInLine[2] = { 0, 0 };
    for (int y = y0; y <= y1; y++)
    {
      for (int x = x0; x <= x1; x++)
      {
        const unsigned char r = drawn(x, y, 0, 0);
        ASSERT_TRUE(r == drawn(x, y, 0, 1) && r == drawn(x, y, 0, 2)) << "a coloured pixel at " << x << "," << y;
        const bool margin = y < y0 + 3 || y > y1 - 3 || x < x0 + 3 || x > x1 - 2;
        if (margin)
        {
          ASSERT_EQ(0, r) << "the margin at " << x << "," << y;
        }
        if (r < 64)
        {
          dark++;
        }
        else if (r > 192)
        {
          bright++;
          brightInLine[(y - 29) / 13]++;
        }
      }
    }
    EXPECT_GT(bright, 150);
    EXPECT_GT(brightInLine[0], 50);
    EXPECT_GT(brightInLine[1], 50);
    EXPECT_GT(dark, 2 * bright);
  }


  // Legible on any image: the strip's pixels are the same whatever lay there.
  TEST(Annotation, TheStripIsTheSameOnAnyImage)
  {
    const Image8 onWhite = Annotated(Filled(300, 200, 3, 255), twoLines);
    int x0, y0, x1, y1;
    ASSERT_TRUE(ChangedBox(Filled(300, 200, 3, 255), onWhite, x0, y0, x1, y1));
    const Image8 strip = onWhite.get_crop(x0, y0, x1, y1);
    for (const Image8& under : { Filled(300, 200, 3, 0), Noise(300, 200, 3) })
    {
      EXPECT_TRUE(Annotated(under, twoLines).get_crop(x0, y0, x1, y1) == strip);
    }
    // A grey image gets the strip's one channel.
    EXPECT_TRUE(Annotated(Noise(300, 200, 1), twoLines).get_crop(x0, y0, x1, y1) == strip.get_channel(0));
  }


  TEST(Annotation, NothingElseChanges)
  {
    const Image8 noise = Noise(300, 200, 3);
    const Image8 drawn = Annotated(noise, twoLines);
    int x0, y0, x1, y1;
    ASSERT_TRUE(ChangedBox(noise, drawn, x0, y0, x1, y1));
    EXPECT_EQ(7, x0);
    EXPECT_EQ(26, y0);
    EXPECT_TRUE(Annotated(noise, {}) == noise);
  }


  struct FitCase
  {
    const char* name;
    int width;
    int height;
    std::vector<std::string> lines;
  };

  class AnnotationFitTest : public testing::TestWithParam<FitCase>
  {
  };

  // The image keeps its size, and only the part under the banner changes;
  // what would fall outside is cut (the image library clips each glyph).
  TEST_P(AnnotationFitTest, LinesThatDoNotFitAreCut)
  {
    const FitCase& c = GetParam();
    const Image8 before = Noise(c.width, c.height, 3);
    const Image8 drawn = Annotated(before, c.lines);
    EXPECT_EQ(c.width, drawn.width());
    EXPECT_EQ(c.height, drawn.height());
    EXPECT_EQ(3, drawn.spectrum());
    int x0, y0, x1, y1;
    if (ChangedBox(before, drawn, x0, y0, x1, y1))
    {
      EXPECT_GE(x0, 7);
      EXPECT_GE(y0, 26);
    }
    else
    {
      // No line begins above the bottom: no strip either.
      EXPECT_TRUE(c.width <= 7 || c.height <= 29) << "nothing drawn in a large enough image";
    }
  }

  INSTANTIATE_TEST_SUITE_P(
    Sizes, AnnotationFitTest,
    testing::Values(
      FitCase{ "LongLine", 120, 60, { std::string(100000, 'W') } },
      FitCase{ "ManyLines", 120, 60, std::vector<std::string>(500, "line") },
      FitCase{ "StripCutAtTheBottom", 200, 35, twoLines },
      FitCase{ "OneRowOfTheFirstLine", 200, 30, twoLines },
      FitCase{ "NoRowOfTheFirstLine", 200, 29, twoLines },
      FitCase{ "AboveTheStrip", 200, 26, twoLines },
      FitCase{ "NarrowerThanTheText", 12, 100, twoLines },
      FitCase{ "NarrowerThanTheStrip", 7, 100, twoLines },
      FitCase{ "OnePixel", 1, 1, twoLines },
      FitCase{ "OnlyUnprintable", 100, 100, { std::string(5000, '\xff') } }),
    [](const testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });


  struct SubstitutionCase
  {
    const char* name;
    std::string text;
    std::string drawnAs;
  };

  class AnnotationSubstitutionTest : public testing::TestWithParam<SubstitutionCase>
  {
  };

  TEST_P(AnnotationSubstitutionTest, CharactersTheFontLacksAreQuestionMarks)
  {
    const SubstitutionCase& c = GetParam();
    const Image8 white = Filled(200, 80, 3, 255);
    EXPECT_TRUE(Annotated(white, { c.text }) == Annotated(white, { c.drawnAs }));
  }

  INSTANTIATE_TEST_SUITE_P(
    Texts, AnnotationSubstitutionTest,
    testing::Values(SubstitutionCase{ "TwoByteUtf8", "Ren\xc3\xa9", "Ren?" },
                    SubstitutionCase{ "ThreeByteUtf8", "\xe2\x82\xac" "5", "?5" },
                    SubstitutionCase{ "FourByteUtf8", "a\xf0\x9f\x98\x80z", "a?z" },
                    SubstitutionCase{ "Utf8Twice", "\xc3\xa9\xc3\xa8", "??" },
                    SubstitutionCase{ "Latin1", "Ren\xe9 M\xfcller", "Ren? M?ller" },
                    SubstitutionCase{ "CutShort", "ab\xe2\x82", "ab?" },
                    SubstitutionCase{ "StrayContinuation", "a\x80\x80z", "a??z" },
                    SubstitutionCase{ "Controls", "a\tb\nc\x01\x7f", "a?b?c??" },
                    SubstitutionCase{ "PrintfDirectives", "100%s %d", "100%s %d" }),
    [](const testing::TestParamInfo<SubstitutionCase>& info) { return std::string(info.param.name); });


  // So that the comparison above can fail: the glyphs differ.
  TEST(Annotation, AQuestionMarkIsAGlyphOfItsOwn)
  {
    const Image8 white = Filled(200, 80, 3, 255);
    EXPECT_FALSE(Annotated(white, { "Ren?" }) == Annotated(white, { "Rene" }));
    EXPECT_FALSE(Annotated(white, { "?" }) == Annotated(white, { " " }));
  }


  // As the preview has always drawn it: red text from 10,10, one line of the
  // 13-pixel font, and nothing else touched. (The preview's own tests hold
  // its bytes; calling the image library's text drawing here as well would
  // break the sanitizer's build, see Annotation.cpp.)
  TEST(Banner, IsOneRedLineAtTenTen)
  {
    for (int channels : { 1, 3 })
    {
      const Image8 black = Filled(400, 60, channels, 0);
      Image8 drawn = black;
      DrawBanner(drawn);
      int x0, y0, x1, y1;
      ASSERT_TRUE(ChangedBox(black, drawn, x0, y0, x1, y1));
      EXPECT_GE(x0, 10);
      EXPECT_LE(x0, 12);
      EXPECT_GE(y0, 10);
      EXPECT_LE(y1, 22);
      EXPECT_GT(x1, 150);
      EXPECT_LT(x1, 260);
      cimg_forXY(drawn, x, y)
      {
        if (channels == 3)
        {
          ASSERT_EQ(0, drawn(x, y, 0, 1));
          ASSERT_EQ(0, drawn(x, y, 0, 2));
        }
      }
      EXPECT_EQ(255, drawn.max());
    }
  }
}
