/*
 * Checks ReadPng on generated PNG files, both good and bad. For good ones, Make draws samples,
 * Pack lays them out as rows and EncodeRawPng wraps them; the same bytes then go to ReadPng from
 * memory and to CImg's loader through a scratch file, and the two images must agree. For bad or
 * oversized ones, ReadError turns the exception into its message, which is searched for the
 * expected reason. The random seeds are fixed, so a failing case repeats with the same bytes.
 */
#include "Images.h"
#include "ScratchDirectory.h"

#include "PngReader.h"

#include <gtest/gtest.h>

#include <png.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace
{
  using Image8 = cimg_library::CImg<unsigned char>;

  // Packs sample values (each below 2^bitDepth) into PNG rows.
  std::vector<uint8_t> Pack(const std::vector<uint16_t>& samples, int samplesPerRow, int bitDepth)
  {
    std::vector<uint8_t> rows;
    // Takes one row at a time. The sample count must be a whole multiple of samplesPerRow, or the
    // last row would read past the end of the vector.
    for (size_t start = 0; start < samples.size(); start += samplesPerRow)
    {
      if (bitDepth == 16 || bitDepth == 8)
      {
        for (int i = 0; i < samplesPerRow; i++)
        {
          const uint16_t v = samples[start + i];
          if (bitDepth == 16)
          {
            // PNG stores 16-bit samples high byte first: 0x1234 becomes 0x12, then 0x34.
            rows.push_back(static_cast<uint8_t>(v >> 8));
          }
          rows.push_back(static_cast<uint8_t>(v & 0xff));
        }
        continue;
      }
      uint8_t byte = 0;
      int used = 0;
      for (int i = 0; i < samplesPerRow; i++)
      {
        // Earlier samples take the higher bits, as PNG requires. At 2 bits, the samples 1, 2, 3, 0
        // are shifted by 6, 4, 2 and 0 and give 01 10 11 00, or 0x6c.
        byte = static_cast<uint8_t>(byte | (samples[start + i] << (8 - bitDepth - used)));
        used += bitDepth;
        if (used == 8)
        {
          rows.push_back(byte);
          byte = 0;
          used = 0;
        }
      }
      // Each PNG row starts on a new byte, so a part-filled one is written out with its low bits
      // zero. 37 one-bit samples give four full bytes and a fifth holding 5 bits.
      if (used > 0)
      {
        rows.push_back(byte);
      }
    }
    return rows;
  }

  // One kind of PNG file. The name becomes part of the test's name, so it must be unique and made
  // of letters and digits; colourType is PNG's own number, which Make also uses as an array index.
  struct Fixture
  {
    const char* name;
    int colourType;
    int bitDepth;
    bool transparency;  // a tRNS chunk
  };

  // Odd sizes, so that the interlacing passes and the packed rows end
  // inside a byte.
  RawPng Make(const Fixture& f, bool interlaced, unsigned seed)
  {
    // Samples per pixel, indexed by PNG colour type: grey 1, RGB 3, palette 1, grey with alpha 2,
    // RGBA 4. Types 1 and 5 do not exist in PNG and hold 0.
    static const int samples[] = { 1, 0, 3, 1, 2, 0, 4 };
    RawPng png;
    png.width = 37;
    png.height = 23;
    png.colourType = f.colourType;
    png.bitDepth = f.bitDepth;
    png.interlaced = interlaced;

    std::mt19937 random(seed);
    const uint16_t top = static_cast<uint16_t>((1u << f.bitDepth) - 1);
    // A value that the tRNS chunk names, frequent enough to show.
    const uint16_t marked = static_cast<uint16_t>(top / 3);
    const int perPixel = samples[f.colourType];
    std::vector<uint16_t> values;
    for (int i = 0; i < png.width * png.height; i++)
    {
      // Decided once per pixel, not per sample: an RGB pixel is transparent only when all three
      // samples match the tRNS colour. About a quarter of the pixels are marked this way, with 85
      // in every channel at 8 bits.
      const bool mark = random() % 4 == 0;
      for (int c = 0; c < perPixel; c++)
      {
        values.push_back(mark ? marked : static_cast<uint16_t>(random() % (top + 1u)));
      }
    }
    png.rows = Pack(values, png.width * perPixel, f.bitDepth);

    if (f.colourType == PNG_COLOR_TYPE_PALETTE)
    {
      // A full palette, three bytes for each possible index, so that no random sample points past
      // its end: 12 bytes at 2 bits.
      for (int i = 0; i < (1 << f.bitDepth) * 3; i++)
      {
        png.palette.push_back(static_cast<uint8_t>(random()));
      }
      if (f.transparency)
      {
        // One alpha fewer than there are colours. PNG treats entries without an alpha as opaque,
        // so the last colour covers that rule: at 2 bits, indexes 0 to 2 have an alpha and 3 has
        // none.
        for (int i = 0; i < (1 << f.bitDepth) - 1; i++)
        {
          png.paletteAlpha.push_back(static_cast<uint8_t>(random()));
        }
      }
    }
    else if (f.transparency)
    {
      png.transparentColour.assign(f.colourType == PNG_COLOR_TYPE_GRAY ? 1 : 3, marked);
    }
    return png;
  }

  // What the image library's own loader gives. It keeps only the low byte
  // of a 16-bit sample in an 8-bit image, so 16-bit files are loaded wide
  // and scaled, as the plugin always has.
  Image8 LoadedByTheImageLibrary(const std::string& path, int bitDepth)
  {
    if (bitDepth != 16)
    {
      return Image8().load_png(path.c_str());
    }
    const cimg_library::CImg<unsigned short> wide(path.c_str());
    Image8 img(wide.width(), wide.height(), wide.depth(), wide.spectrum());
    cimg_foroff(wide, offset)
    {
      // Rounds to the nearest, since 65535 / 255 is 257: 128 gives 0, 129 gives 1 and 65535 gives
      // 255. ReadPng has to round the same way for the images to match.
      img[offset] = static_cast<unsigned char>((wide[offset] + 128u) / 257u);
    }
    return img;
  }

  ::testing::AssertionResult SameImage(const Image8& expected, const Image8& actual)
  {
    // The sizes must agree before the loop below, which reads both images at the expected one's
    // coordinates.
    if (expected.width() != actual.width() || expected.height() != actual.height() ||
        expected.depth() != actual.depth() || expected.spectrum() != actual.spectrum())
    {
      return ::testing::AssertionFailure()
             << "expected " << expected.width() << "x" << expected.height() << "x" << expected.depth() << "x"
             << expected.spectrum() << ", got " << actual.width() << "x" << actual.height() << "x"
             << actual.depth() << "x" << actual.spectrum();
    }
    cimg_forXYZC(expected, x, y, z, c)
    {
      if (expected(x, y, z, c) != actual(x, y, z, c))
      {
        return ::testing::AssertionFailure() << "sample (" << x << ", " << y << ", channel " << c << ") is "
                                             << int(actual(x, y, z, c)) << ", expected "
                                             << int(expected(x, y, z, c));
      }
    }
    return ::testing::AssertionSuccess();
  }

  class PngReaderTest : public testing::Test
  {
  protected:
    ScratchDirectory scratch_;

    std::string Write(const std::string& name, const std::string& bytes)
    {
      scratch_.WriteFile(name, bytes);
      return scratch_.Path() + "/" + name;
    }

    // The reader's message, or "" when it read the file.
    static std::string ReadError(const std::string& bytes)
    {
      // Only CImg's exceptions are turned into text; one of another type would escape and fail the
      // test.
      try
      {
        Image8 img;
        ReadPng(img, bytes, "preview.png");
        return "";
      }
      catch (const cimg_library::CImgException& e)
      {
        return e.what();
      }
    }
  };


  class PngReaderFixtureTest : public PngReaderTest,
                               public testing::WithParamInterface<std::tuple<Fixture, bool>>
  {
  };

  TEST_P(PngReaderFixtureTest, GivesThePixelsOfTheImageLibrarysLoader)
  {
    const Fixture& f = std::get<0>(GetParam());
    const bool interlaced = std::get<1>(GetParam());
    // The seed depends on the bit depth alone, so the plain and interlaced variants of a fixture
    // hold the same samples.
    const std::string png = EncodeRawPng(Make(f, interlaced, 7u + f.bitDepth));
    const std::string path = Write("fixture.png", png);

    Image8 read;
    ReadPng(read, png, path);
    EXPECT_TRUE(SameImage(LoadedByTheImageLibrary(path, f.bitDepth), read));
  }

  // Every pairing of colour type and bit depth that PNG allows. Transparency is added only to
  // types without an alpha channel, since PNG forbids a tRNS chunk in the others.
  const Fixture fixtures[] = {
    { "Grey1", PNG_COLOR_TYPE_GRAY, 1, false },
    { "Grey2", PNG_COLOR_TYPE_GRAY, 2, false },
    { "Grey4", PNG_COLOR_TYPE_GRAY, 4, false },
    { "Grey8", PNG_COLOR_TYPE_GRAY, 8, false },
    { "Grey16", PNG_COLOR_TYPE_GRAY, 16, false },
    { "Grey1Transparent", PNG_COLOR_TYPE_GRAY, 1, true },
    { "Grey2Transparent", PNG_COLOR_TYPE_GRAY, 2, true },
    { "Grey4Transparent", PNG_COLOR_TYPE_GRAY, 4, true },
    { "Grey8Transparent", PNG_COLOR_TYPE_GRAY, 8, true },
    { "Grey16Transparent", PNG_COLOR_TYPE_GRAY, 16, true },
    { "GreyAlpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false },
    { "GreyAlpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false },
    { "Rgb8", PNG_COLOR_TYPE_RGB, 8, false },
    { "Rgb16", PNG_COLOR_TYPE_RGB, 16, false },
    { "Rgb8Transparent", PNG_COLOR_TYPE_RGB, 8, true },
    { "Rgb16Transparent", PNG_COLOR_TYPE_RGB, 16, true },
    { "Rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false },
    { "Rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false },
    { "Palette1", PNG_COLOR_TYPE_PALETTE, 1, false },
    { "Palette2", PNG_COLOR_TYPE_PALETTE, 2, false },
    { "Palette4", PNG_COLOR_TYPE_PALETTE, 4, false },
    { "Palette8", PNG_COLOR_TYPE_PALETTE, 8, false },
    { "Palette2Transparent", PNG_COLOR_TYPE_PALETTE, 2, true },
    { "Palette8Transparent", PNG_COLOR_TYPE_PALETTE, 8, true },
  };

  INSTANTIATE_TEST_SUITE_P(
    Fixtures, PngReaderFixtureTest, testing::Combine(testing::ValuesIn(fixtures), testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<Fixture, bool>>& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Interlaced" : "");
    });


  TEST_F(PngReaderTest, EverySixteenBitValueIsScaledToTheNearestEightBitOne)
  {
    RawPng png;
    png.width = 256;
    png.height = 256;
    png.bitDepth = 16;
    std::vector<uint16_t> values;
    for (uint32_t v = 0; v < 65536; v++)
    {
      values.push_back(static_cast<uint16_t>(v));
    }
    // Each 16-bit value occurs once, with v at column v % 256 and row v / 256. So 40000 lies at
    // column 64, row 156, and must be read as 40128 / 257 = 156.
    png.rows = Pack(values, 256, 16);
    Image8 img;
    ReadPng(img, EncodeRawPng(png), "wide.png");
    ASSERT_EQ(1, img.spectrum());
    for (uint32_t v = 0; v < 65536; v++)
    {
      ASSERT_EQ((v + 128) / 257, img(v % 256, v / 256)) << v;
    }
  }


  // The bytes are a std::string because PNG data contains zero bytes, at which a plain C string
  // would end.
  struct DamageCase
  {
    const char* name;
    std::string bytes;
    std::string reason;  // libpng's, within the message
  };

  class PngReaderDamageTest : public PngReaderTest, public testing::WithParamInterface<DamageCase>
  {
  };

  TEST_P(PngReaderDamageTest, IsRefusedWithLibpngsReason)
  {
    const std::string message = ReadError(GetParam().bytes);
    // The prefix must stand at the very start. A file that was read after all gives an empty
    // message, which fails here too.
    EXPECT_EQ(0u, message.find("load_png(): ")) << message;
    EXPECT_NE(std::string::npos, message.find(GetParam().reason)) << message;
    EXPECT_NE(std::string::npos, message.find("preview.png")) << message;
  }

  std::string Grey(int width, int height)
  {
    Image noise = Uniform(width, height, { 0 });
    for (size_t i = 0; i < noise.pixels.size(); i++)
    {
      // A scattered pattern, because a uniform image could compress to fewer than the 200 bytes at
      // which the truncated case cuts the file.
      noise.pixels[i] = static_cast<uint8_t>(i * 7919 % 251);
    }
    return EncodePng(noise);
  }

  // The first image data chunk with a wrong CRC.
  std::string WithDamagedData(std::string png)
  {
    const size_t idat = png.find("IDAT");
    size_t length = 0;
    // A chunk is a four-byte length, high byte first, then its type, data and CRC. The length
    // bytes 0, 0, 1, 2 mean 258, so the CRC starts 258 bytes after the type. The cast keeps bytes
    // above 127 from counting as negative where char is signed.
    for (size_t i = idat - 4; i < idat; i++)
    {
      length = length * 256 + static_cast<unsigned char>(png[i]);
    }
    png[idat + 4 + length] = static_cast<char>(png[idat + 4 + length] ^ 0xff);
    return png;
  }

  // `chunk` inserted before the first chunk of type `type`.
  std::string WithChunkBefore(const char* type, std::string png, const std::string& chunk)
  {
    // Steps back over the length field, so that the new chunk lands between two whole ones. The
    // type must occur in the file, and its four letters must not turn up earlier by chance.
    return png.insert(png.find(type) - 4, chunk);
  }

  // The header's CRC left right, its width made zero.
  std::string WithZeroWidth()
  {
    std::string header(13, '\0');
    header[7] = 1;   // height 1
    header[8] = 8;   // 8-bit grey
    return "\x89PNG\r\n\x1a\n" + PngChunk("IHDR", header) + PngChunk("IEND", "");
  }

  // An upper-case first letter, as in CRIT, marks a chunk as critical, so a reader that does not
  // know it must refuse the file. The case after the image data passes only if the reader goes on
  // to the end of the file once it has the pixels.
  INSTANTIATE_TEST_SUITE_P(
    Cases, PngReaderDamageTest,
    testing::Values(
      DamageCase{ "Empty", "", "The PNG data ends early" },
      DamageCase{ "NotAPng", "<html>no preview</html>", "Not a PNG file" },
      DamageCase{ "Jpeg", EncodeJpeg(Uniform(16, 16, { 90 })), "Not a PNG file" },
      DamageCase{ "Truncated", Grey(64, 64).substr(0, 200), "The PNG data ends early" },
      DamageCase{ "DataCrc", WithDamagedData(Grey(64, 64)), "CRC error" },
      DamageCase{ "ZeroWidth", WithZeroWidth(), "Invalid IHDR data" },
      DamageCase{ "NoImageData", PngHeaderOnly(16, 16), "Not enough image data" },
      DamageCase{ "UnknownCriticalChunkBeforeTheData", WithChunkBefore("IDAT", Grey(8, 8), PngChunk("CRIT", "x")),
                  "CRIT: unhandled critical chunk" },
      DamageCase{ "UnknownCriticalChunkAfterTheData", WithChunkBefore("IEND", Grey(8, 8), PngChunk("CRIT", "x")),
                  "CRIT: unhandled critical chunk" }),
    [](const testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });


  // A damaged ancillary chunk makes libpng warn; by default on stderr.
  TEST_F(PngReaderTest, WarningsAreDroppedAndTheImageIsRead)
  {
    Image8 img;
    testing::internal::CaptureStderr();
    ReadPng(img, GreyPngWithDamagedChunk(20, 10, 77), "warns.png");
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(20, img.width());
    // The bottom right pixel, so the rows were read through to the last.
    EXPECT_EQ(77, img(19, 9));
  }


  struct CostCase
  {
    const char* name;
    uint32_t width;
    uint32_t height;
    int bitDepth;
    int colourType;
    bool interlaced;
    bool withinBound;
  };

  class PngReaderCostTest : public PngReaderTest, public testing::WithParamInterface<CostCase>
  {
  };

  // Header-only files: a size within the bound gets as far as the missing
  // data, a larger one is refused from its header.
  TEST_P(PngReaderCostTest, IsBoundedByTheDecodedBytesFromTheHeader)
  {
    const CostCase& c = GetParam();
    const std::string message = ReadError(PngHeaderOnly(c.width, c.height, c.bitDepth, c.colourType, c.interlaced));
    if (c.withinBound)
    {
      EXPECT_NE(std::string::npos, message.find("Not enough image data")) << message;
    }
    else
    {
      EXPECT_NE(std::string::npos, message.find("would take")) << message;
      EXPECT_NE(std::string::npos, message.find("more than the limit of 268435456 bytes")) << message;
    }
  }

  // The limit is 256 MiB. Grey at four bytes a pixel takes 256,000,000 bytes at 8000 square, while
  // 8192 square reaches the limit exactly before anything else is counted. RGBA at seven bytes
  // takes 252,000,000 at 6000 square and 269,080,000 at 6200. The 6192 square image would fit at
  // seven bytes, with 268,386,048, so its refusal depends on the interlacing buffer being counted.
  // A million square has more pixels than 32 bits can count, so it also catches a size that wraps
  // round.
  INSTANTIATE_TEST_SUITE_P(
    Sizes, PngReaderCostTest,
    testing::Values(
      CostCase{ "Mammogram16BitGrey", 6000, 5000, 16, PNG_COLOR_TYPE_GRAY, false, true },
      CostCase{ "Grey8000Square", 8000, 8000, 8, PNG_COLOR_TYPE_GRAY, false, true },
      // Four bytes a pixel: three planes and the JPEG's first block.
      CostCase{ "Grey8192Square", 8192, 8192, 8, PNG_COLOR_TYPE_GRAY, false, false },
      // Scaled to 8 bits while decoded: 7 bytes a pixel, as for 8-bit samples.
      CostCase{ "Rgba16Square6000", 6000, 6000, 16, PNG_COLOR_TYPE_RGB_ALPHA, false, true },
      CostCase{ "Rgba16Square6200", 6200, 6200, 16, PNG_COLOR_TYPE_RGB_ALPHA, false, false },
      // Interlaced: libpng's whole-image buffer beside the image.
      CostCase{ "Rgba8Square5700Interlaced", 5700, 5700, 8, PNG_COLOR_TYPE_RGB_ALPHA, true, true },
      CostCase{ "Rgba8Square6192Interlaced", 6192, 6192, 8, PNG_COLOR_TYPE_RGB_ALPHA, true, false },
      CostCase{ "GreySquare8000Interlaced", 8000, 8000, 8, PNG_COLOR_TYPE_GRAY, true, true },
      // The one that took a gigabyte under a pixel count: 0.5 MB on disk.
      CostCase{ "Rgba16Square8192", 8192, 8192, 16, PNG_COLOR_TYPE_RGB_ALPHA, false, false },
      CostCase{ "OneRowOfAMillion", 1000000, 1, 8, PNG_COLOR_TYPE_RGB, false, true },
      CostCase{ "MillionSquare", 1000000, 1000000, 8, PNG_COLOR_TYPE_GRAY, false, false }),
    [](const testing::TestParamInfo<CostCase>& info) { return std::string(info.param.name); });
}
