// The renderer through the fake host: which frame, which window, which
// size, the colour models, overlays, and the answer's bytes.
#include "DicomFixtures.h"
#include "RenderFixture.h"
#include "SampleFiles.h"

#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcobject.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

namespace
{
  // PS3.3 C.11.2.1.2.1, the linear VOI function, to 8 bits.
  double Linear(double x, double center, double width)
  {
    // With centre 2048 and width 4096, the window used in many tests here, the lower edge is
    // 2047.5 - 2047.5 = 0 and the upper edge is 4095.
    if (x <= center - 0.5 - (width - 1) / 2)
    {
      return 0;
    }
    if (x > center - 0.5 + (width - 1) / 2)
    {
      return 255;
    }
    // With the same window 1000 gives (1000 - 2047.5) / 4095 + 0.5 = 0.244, or grey 62.3. A width
    // of 1 does not divide by zero, because both edges then meet at center - 0.5 and one of the
    // returns above is taken.
    return ((x - (center - 0.5)) / (width - 1) + 0.5) * 255;
  }

  // Takes the options by value and returns the changed copy, so that calls nest, as in
  // Window(Frame(Png(), 2), 2048, 4096).
  RenderOptions Window(RenderOptions options, double center, double width)
  {
    options.hasWindow = true;
    options.windowCenter = center;
    options.windowWidth = width;
    return options;
  }

  // Frame numbers count from 1, unlike the frame indices used for the expected values.
  RenderOptions Frame(RenderOptions options, uint32_t frameNumber)
  {
    options.frameNumber = frameNumber;
    return options;
  }

  // Pixel x of row y, channel 0: grey frames come out as three equal planes.
  int Grey(const Image& image, int x, int y = 0)
  {
    return image.At(x, y, 0);
  }

  // Three frames of 4 x 2; frame k holds 1000 (k + 1) plus the pixel's index.
  std::string ThreeFrames()
  {
    std::vector<uint16_t> samples;
    for (int frame = 0; frame < 3; frame++)
    {
      for (int i = 0; i < 8; i++)
      {
        // The samples run 1000 to 1007, 2000 to 2007 and 3000 to 3007, so a value names both its
        // frame and its pixel.
        samples.push_back(static_cast<uint16_t>(1000 * (frame + 1) + i));
      }
    }
    return ToBytes(*GreyObject(4, 2, 3, samples));
  }

  // Reads a whole DICOM file from memory. A failed read is reported against the running test, but
  // the file object is still returned. The bytes must outlive the read, as the stream works on the
  // caller's buffer.
  std::unique_ptr<DcmFileFormat> ParseBytes(const std::string& bytes)
  {
    std::unique_ptr<DcmFileFormat> file(new DcmFileFormat);
    DcmInputBufferStream stream;
    stream.setBuffer(bytes.data(), static_cast<offile_off_t>(bytes.size()));
    // Marks the buffer as the whole input, so that DCMTK does not wait for more bytes.
    stream.setEos();
    file->transferInit();
    const OFCondition read = file->read(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength);
    file->transferEnd();
    EXPECT_TRUE(read.good()) << read.text();
    return file;
  }

  // The largest difference between two samples at the same place, over all channels. One bad pixel
  // is enough to raise it, where an average would hide it.
  int MaxDifference(const Image& a, const Image& b)
  {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.channels, b.channels);
    if (a.pixels.size() != b.pixels.size())
    {
      // One more than two 8-bit samples can differ by, so that images of different size fail any
      // tolerance.
      return 256;
    }
    int most = 0;
    for (size_t i = 0; i < a.pixels.size(); i++)
    {
      most = std::max(most, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    }
    return most;
  }
}


class RenderedAnswer : public RenderTest
{
protected:
  // Renders and decodes in one step. The format is the one in `options`, so these should come from
  // Png(). A refusal is reported with the logged errors and does not stop the test; Decoded then
  // adds a failure of its own for the missing answer.
  Image RenderPng(const std::string& dicom, const RenderOptions& options)
  {
    EXPECT_EQ(0, Render(dicom, options)) << testing::PrintToString(Errors());
    return Decoded();
  }
};


// Frame number 0, meaning none asked for, draws the first frame just as 1 does.
TEST_F(RenderedAnswer, FrameNumberDrawsThatFrameOnly)
{
  const std::string dicom = ThreeFrames();
  struct Case
  {
    uint32_t frameNumber;
    // The expected frame, counted from 0.
    int frame;
  };
  for (const Case& c : { Case{ 0, 0 }, Case{ 1, 0 }, Case{ 2, 1 }, Case{ 3, 2 } })
  {
    // A fixed window keeps the frames apart: 1000 in value is about 62 grey levels here, far more
    // than the tolerance of 1. A window fitted to each frame's own range would make the three look
    // alike.
    const Image image = RenderPng(dicom, Window(Frame(Png(), c.frameNumber), 2048, 4096));
    ASSERT_EQ(4, image.width);
    ASSERT_EQ(2, image.height);
    for (int i = 0; i < 8; i++)
    {
      // Pixels are numbered row by row, so pixel 6 is column 2 of row 1.
      EXPECT_NEAR(Linear(1000 * (c.frame + 1) + i, 2048, 4096), Grey(image, i % 4, i / 4), 1.0)
        << "frameNumber " << c.frameNumber << ", pixel " << i;
    }
  }
}


// The same frames after RLE compression, where a frame has to be found among the fragments instead
// of by its offset in plain samples.
TEST_F(RenderedAnswer, FrameNumberOfACompressedObject)
{
  std::unique_ptr<DcmFileFormat> file = ParseBytes(ThreeFrames());
  const std::string rle = ToRleBytes(*file);
  for (uint32_t frameNumber = 1; frameNumber <= 3; frameNumber++)
  {
    const Image image = RenderPng(rle, Window(Frame(Png(), frameNumber), 2048, 4096));
    ASSERT_EQ(4, image.width);
    // Column 1 of row 1 is pixel 1 * 4 + 1 = 5, so frame 2 holds 2005 there and comes out near
    // grey 125.
    EXPECT_NEAR(Linear(1000 * frameNumber + 5, 2048, 4096), Grey(image, 1, 1), 1.0) << frameNumber;
  }
}


// Asks for the first number past the end, for an object of three frames and for one of a single
// frame, and for a number too large for a signed 32-bit integer, which would turn negative if
// narrowed to one.
TEST_F(RenderedAnswer, FramesPastTheEndAreRefusedNamingFrameNumber)
{
  struct Case
  {
    std::string dicom;
    uint32_t frameNumber;
  };
  const std::string single = ToBytes(*GreyObject(2, 1, 1, { 1, 2 }));
  for (const Case& c : { Case{ ThreeFrames(), 4 }, Case{ single, 2 }, Case{ ThreeFrames(), 4000000000u } })
  {
    EXPECT_EQ(-1, Render(c.dicom, Frame(Png(), c.frameNumber)));
    const std::vector<std::string> errors = Errors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::string::npos, errors[0].find("frameNumber")) << errors[0];
    EXPECT_TRUE(host_.Answers().empty());
  }
  // The last valid number on the same object still renders, so the refusal of 2 came from the
  // frame number and not from the object.
  EXPECT_EQ(0, Render(single, Frame(Png(), 1)));
}


// Each case takes away the source that won in the one before it, down to an object with neither
// window nor table.
TEST_F(RenderedAnswer, WindowIsTheAskedOneElseTheObjectsElseItsLutElseTheFrameRange)
{
  const std::vector<uint16_t> values{ 0, 1000, 2000, 4000 };
  // Builds the object anew for each case, with a window, a VOI LUT, both or neither.
  auto object = [&](bool window, bool lut) {
    std::unique_ptr<DcmFileFormat> file = GreyObject(4, 1, 1, values);
    DcmDataset& dataset = *file->getDataset();
    if (window)
    {
      // Two windows are stored, 1000/2000 and 3000/500; the first is the one expected to apply.
      dataset.putAndInsertString(DCM_WindowCenter, "1000\\3000");
      dataset.putAndInsertString(DCM_WindowWidth, "2000\\500");
    }
    if (lut)
    {
      // 4096 entries from 0: 255 down to 0, so that low values come out white.
      DcmItem* item = nullptr;
      // Creates the sequence and its first item when missing. The data set owns the item, so it is
      // not freed here.
      dataset.findOrCreateSequenceItem(DCM_VOILUTSequence, item, 0);
      // The number of entries, the first value mapped and the bits in an entry.
      const Uint16 descriptor[3] = { 4096, 0, 8 };
      item->putAndInsertUint16Array(DCM_LUTDescriptor, descriptor, 3);
      std::vector<Uint16> table(4096);
      for (size_t i = 0; i < table.size(); i++)
      {
        // The integer division spreads 4096 entries over 256 greys: entry 1000 holds 255 - 62 =
        // 193.
        table[i] = static_cast<Uint16>(255 - i / 16);
      }
      item->putAndInsertUint16Array(DCM_LUTData, table.data(), static_cast<unsigned long>(table.size()));
    }
    return ToBytes(*file);
  };
  struct Case
  {
    const char* name;
    bool window;
    bool lut;
    bool asked;
    // Maps a stored value to the grey level expected for it.
    std::function<double(double)> expected;
  };
  const std::vector<Case> cases{
    { "asked over the object's", true, true, true, [](double x) { return Linear(x, 3000, 2000); } },
    { "the object's first window", true, true, false, [](double x) { return Linear(x, 1000, 2000); } },
    { "the object's VOI LUT", false, true, false, [](double x) { return 255 - std::floor(x / 16); } },
    { "the frame's range", false, false, false, [](double x) { return x * 255 / 4000; } },
  };
  for (const Case& c : cases)
  {
    // The asked window differs from both stored ones, so the value 1000 tells the sources apart:
    // it gives 0 for the asked window, about 128 for the object's, 193 for the table and about 64
    // for the frame's range.
    const RenderOptions options = c.asked ? Window(Png(), 3000, 2000) : Png();
    const Image image = RenderPng(object(c.window, c.lut), options);
    ASSERT_EQ(4, image.width) << c.name;
    for (int i = 0; i < 4; i++)
    {
      EXPECT_NEAR(c.expected(values[i]), Grey(image, i), 1.5) << c.name << ", value " << values[i];
    }
  }
}


TEST_F(RenderedAnswer, WindowAppliesToModalityValues)
{
  // With slope 2 and intercept -1000 the value 400 becomes 2 * 400 - 1000 = -200.
  std::unique_ptr<DcmFileFormat> file = GreyObject(3, 1, 1, { 400, 500, 600 });
  file->getDataset()->putAndInsertString(DCM_RescaleSlope, "2");
  file->getDataset()->putAndInsertString(DCM_RescaleIntercept, "-1000");
  // Modality values -200, 0 and 200.
  const Image image = RenderPng(ToBytes(*file), Window(Png(), 0, 201));
  // The window runs from -100.5 to 99.5, so -200 is black, 0 is near 128 and 200 is white. Applied
  // to the stored values 400 to 600 it would turn all three white.
  EXPECT_EQ(0, Grey(image, 0));
  EXPECT_NEAR(Linear(0, 0, 201), Grey(image, 1), 1.0);
  EXPECT_EQ(255, Grey(image, 2));
}


TEST_F(RenderedAnswer, MonochromeOneShowsLowValuesWhite)
{
  const std::vector<uint16_t> values{ 0, 2000, 4000 };
  // No window is given, so the frame's range of 0 to 4000 is spread over the greys; the two
  // objects differ in the photometric interpretation alone.
  const Image one = RenderPng(ToBytes(*GreyObject(3, 1, 1, values, 12, false, "MONOCHROME1")), Png());
  const Image two = RenderPng(ToBytes(*GreyObject(3, 1, 1, values, 12, false, "MONOCHROME2")), Png());
  EXPECT_EQ(255, Grey(one, 0));
  EXPECT_EQ(0, Grey(one, 2));
  EXPECT_EQ(0, Grey(two, 0));
  EXPECT_EQ(255, Grey(two, 2));
  for (int i = 0; i < 3; i++)
  {
    // 2000 falls on 127.5, and rounding it in both images can leave the sum one off 255.
    EXPECT_NEAR(255 - Grey(two, i), Grey(one, i), 1) << i;
  }
}


TEST_F(RenderedAnswer, PaletteColourBecomesRgb)
{
  std::unique_ptr<DcmFileFormat> file(new DcmFileFormat);
  DcmDataset& dataset = *file->getDataset();
  // DCMTK fills the file's meta header from the class and instance UIDs when the object is
  // written.
  dataset.putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
  dataset.putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4");
  dataset.putAndInsertUint16(DCM_Rows, 1);
  dataset.putAndInsertUint16(DCM_Columns, 5);
  dataset.putAndInsertUint16(DCM_SamplesPerPixel, 1);
  dataset.putAndInsertString(DCM_PhotometricInterpretation, "PALETTE COLOR");
  dataset.putAndInsertUint16(DCM_BitsAllocated, 8);
  dataset.putAndInsertUint16(DCM_BitsStored, 8);
  dataset.putAndInsertUint16(DCM_HighBit, 7);
  dataset.putAndInsertUint16(DCM_PixelRepresentation, 0);
  // Entries for indices 1 to 4; index 0 is below the first and takes entry 0,
  // index 9 past the end takes the last.
  const Uint16 descriptor[3] = { 4, 1, 16 };
  // Read down the three tables, the entries are red, green, blue and a middle grey. 0x8000 comes
  // out as 128 in 8 bits.
  const Uint16 red[4] = { 0xFFFF, 0x0000, 0x0000, 0x8000 };
  const Uint16 green[4] = { 0x0000, 0xFFFF, 0x0000, 0x8000 };
  const Uint16 blue[4] = { 0x0000, 0x0000, 0xFFFF, 0x8000 };
  dataset.putAndInsertUint16Array(DCM_RedPaletteColorLookupTableDescriptor, descriptor, 3);
  dataset.putAndInsertUint16Array(DCM_GreenPaletteColorLookupTableDescriptor, descriptor, 3);
  dataset.putAndInsertUint16Array(DCM_BluePaletteColorLookupTableDescriptor, descriptor, 3);
  dataset.putAndInsertUint16Array(DCM_RedPaletteColorLookupTableData, red, 4);
  dataset.putAndInsertUint16Array(DCM_GreenPaletteColorLookupTableData, green, 4);
  dataset.putAndInsertUint16Array(DCM_BluePaletteColorLookupTableData, blue, 4);
  // The first mapped index is 1, so these pick entries 0, 1, 2, 0 and 3, the last two by clamping
  // at either end.
  const Uint8 indices[5] = { 1, 2, 3, 0, 9 };
  dataset.putAndInsertUint8Array(DCM_PixelData, indices, 5);

  const Image image = RenderPng(ToBytes(*file), Png());
  ASSERT_EQ(5, image.width);
  ASSERT_EQ(3, image.channels);
  const int expected[5][3] = { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 }, { 255, 0, 0 }, { 128, 128, 128 } };
  for (int x = 0; x < 5; x++)
  {
    for (int c = 0; c < 3; c++)
    {
      EXPECT_EQ(expected[x][c], image.At(x, 0, c)) << "pixel " << x << ", channel " << c;
    }
  }
}


// An overlay of one set bit is drawn over an all-black grey image and an all-black colour image,
// as both kinds must take overlays.
TEST_F(RenderedAnswer, OverlayIsBurnedIn)
{
  const std::unique_ptr<DcmFileFormat> objects[2] = { GreyObject(8, 8, 1, std::vector<uint16_t>(64, 0)),
                                                      RgbObject(8, 8, std::vector<uint8_t>(192, 0)) };
  for (const std::unique_ptr<DcmFileFormat>& file : objects)
  {
    DcmDataset& dataset = *file->getDataset();
    // Rows and columns equal the image's, so the plane covers it exactly.
    dataset.putAndInsertUint16(DcmTagKey(0x6000, 0x0010), 8);
    dataset.putAndInsertUint16(DcmTagKey(0x6000, 0x0011), 8);
    dataset.putAndInsertString(DcmTagKey(0x6000, 0x0040), "G");
    // The origin counts from 1, so this puts the plane's first bit on the top left pixel.
    const Sint16 origin[2] = { 1, 1 };
    dataset.putAndInsertSint16Array(DcmTagKey(0x6000, 0x0050), origin, 2);
    dataset.putAndInsertUint16(DcmTagKey(0x6000, 0x0100), 1);
    dataset.putAndInsertUint16(DcmTagKey(0x6000, 0x0102), 0);
    // One bit: column 2 of row 3, bit 26 of the plane, least significant first.
    Uint16 bits[4] = { 0, 0, 0, 0 };
    // Row 3, column 2, both from 0, is bit 3 * 8 + 2 = 26. Each word holds 16 bits, so it is bit
    // 10 of the second word.
    bits[1] = static_cast<Uint16>(1u << (26 - 16));
    dataset.putAndInsertUint16Array(DcmTagKey(0x6000, 0x3000), bits, 4);

    const Image image = RenderPng(ToBytes(*file), Window(Png(), 2048, 4096));
    EXPECT_EQ(255, Grey(image, 2, 3));
    int lit = 0;
    for (int y = 0; y < 8; y++)
    {
      for (int x = 0; x < 8; x++)
      {
        // Counting the bright pixels over the whole image catches a bit drawn twice or at a second
        // place, which the single check above would miss.
        lit += Grey(image, x, y) > 128 ? 1 : 0;
      }
    }
    EXPECT_EQ(1, lit);
  }
}


// A requested size is a box to fit into: the smaller of the two ratios scales both sides, and a
// ratio above 1 is not used.
TEST_F(RenderedAnswer, SizeKeepsTheAspectAndNeverEnlarges)
{
  struct Case
  {
    const char* name;
    uint32_t columns;
    uint32_t rows;
    bool region;
    // Left, top, right and bottom as fractions of the image.
    double box[4];
    const char* aspect;   // Pixel Aspect Ratio, vertical\horizontal
    const char* spacing;  // Pixel Spacing, row\column
    // The expected size in pixels, after region, pixel shape and scaling.
    int width;
    int height;
  };
  // The stored image is 40 x 20. Asked for 30 x 6, the ratios are 0.75 and 0.3, so 0.3 gives 12 x
  // 6. Region edges at 0.01 and 0.99 fall on columns 0.4 and 39.6 and widen to 0 and 40. Pixels
  // that are not square stretch one side: an aspect of 2\1 doubles the rows to 40, and a spacing
  // of 0.5\1 doubles the columns to 80, which a request for 40 columns then halves to 40 x 10.
  const Case cases[] = {
    { "as stored", 0, 0, false, {}, nullptr, nullptr, 40, 20 },
    { "columns only", 20, 0, false, {}, nullptr, nullptr, 20, 10 },
    { "rows only", 0, 5, false, {}, nullptr, nullptr, 10, 5 },
    { "both, columns bind", 10, 10, false, {}, nullptr, nullptr, 10, 5 },
    { "both, rows bind", 30, 6, false, {}, nullptr, nullptr, 12, 6 },
    { "never enlarged", 100, 100, false, {}, nullptr, nullptr, 40, 20 },
    { "region", 0, 0, true, { 0.0, 0.0, 0.5, 1.0 }, nullptr, nullptr, 20, 20 },
    { "region then size", 10, 0, true, { 0.0, 0.0, 0.5, 1.0 }, nullptr, nullptr, 10, 10 },
    { "region never enlarged", 100, 100, true, { 0.25, 0.5, 0.75, 1.0 }, nullptr, nullptr, 20, 10 },
    { "region edges outward", 0, 0, true, { 0.01, 0.01, 0.99, 0.99 }, nullptr, nullptr, 40, 20 },
    { "tall pixels", 0, 0, false, {}, "2\\1", nullptr, 40, 40 },
    { "wide pixels by spacing", 0, 0, false, {}, nullptr, "0.5\\1", 80, 20 },
    { "wide pixels, columns", 40, 0, false, {}, nullptr, "0.5\\1", 40, 10 },
    { "aspect over spacing", 0, 0, false, {}, "1\\1", "0.5\\1", 40, 20 },
  };
  std::vector<uint16_t> samples(40 * 20);
  for (size_t i = 0; i < samples.size(); i++)
  {
    samples[i] = static_cast<uint16_t>(i % 40 * 100);
  }
  for (const Case& c : cases)
  {
    // A fresh object for each case, so that the aspect or spacing of one does not carry over to
    // the next.
    std::unique_ptr<DcmFileFormat> file = GreyObject(40, 20, 1, samples);
    if (c.aspect != nullptr)
    {
      file->getDataset()->putAndInsertString(DCM_PixelAspectRatio, c.aspect);
    }
    if (c.spacing != nullptr)
    {
      file->getDataset()->putAndInsertString(DCM_PixelSpacing, c.spacing);
    }
    RenderOptions options = Png();
    options.columns = c.columns;
    options.rows = c.rows;
    options.hasRegion = c.region;
    if (c.region)
    {
      std::copy(c.box, c.box + 4, options.region);
    }
    const Image image = RenderPng(ToBytes(*file), options);
    EXPECT_EQ(c.width, image.width) << c.name;
    EXPECT_EQ(c.height, image.height) << c.name;
  }
}


TEST_F(RenderedAnswer, RegionTakesItsPixelsBeforeScaling)
{
  // Column x holds 100 x; the frame's range is 0 to 700.
  std::vector<uint16_t> samples;
  for (int y = 0; y < 2; y++)
  {
    for (int x = 0; x < 8; x++)
    {
      samples.push_back(static_cast<uint16_t>(100 * x));
    }
  }
  // This window runs from 0 to 700, the range of the whole frame. Fixing it keeps the expected
  // greys independent of which columns the region holds.
  RenderOptions options = Window(Png(), 350.5, 701);
  options.hasRegion = true;
  // The right half of the image: columns 4 to 7 of 8.
  const double box[4] = { 0.5, 0.0, 1.0, 1.0 };
  std::copy(box, box + 4, options.region);
  const Image image = RenderPng(ToBytes(*GreyObject(8, 2, 1, samples)), options);
  ASSERT_EQ(4, image.width);
  for (int x = 0; x < 4; x++)
  {
    // Output column 0 must show stored column 4, whose 400 becomes 400 / 700 * 255, about 146.
    EXPECT_NEAR(Linear(100 * (x + 4), 350.5, 701), Grey(image, x), 1.0) << x;
  }
}


TEST_F(RenderedAnswer, LosslessEncodingsOfOneImageDrawTheSame)
{
  const Image reference = RenderPng(ReadSampleDicom("MR_small.dcm"), Png());
  // Makes sure there is a real image to compare with, since two empty images would have a
  // difference of 0.
  ASSERT_EQ(64, reference.width);
  // Compression, byte order and implicit VR change how the samples are stored but not their
  // values, so not one grey level of difference is allowed.
  for (const char* name : { "MR_small_RLE.dcm", "MR_small_jp2klossless.dcm", "MR_small_jpeg_ls_lossless.dcm",
                            "MR_small_bigendian.dcm", "MR_small_implicit.dcm" })
  {
    EXPECT_EQ(0, MaxDifference(reference, RenderPng(ReadSampleDicom(name), Png()))) << name;
  }
}


TEST_F(RenderedAnswer, ColourEncodingsOfOneImageDrawAlike)
{
  const Image reference = RenderPng(ReadSampleDicom("SC_rgb_rle.dcm"), Png());
  ASSERT_EQ(3, reference.channels);
  // Red, green and blue bands at full and half strength, then greys.
  EXPECT_EQ(255, reference.At(50, 2, 0));
  // Column 50 of row 2 lies in the full red band and above the rows left out of the comparison
  // below.
  EXPECT_EQ(0, reference.At(50, 2, 1));
  EXPECT_EQ(0, reference.At(50, 2, 2));
  struct Case
  {
    const char* name;
    int tolerance;
  };
  // The deeper samples may round one level off when brought to 8 bits, the two-frame object must
  // match exactly in its first frame, and the JPEG and 4:2:2 objects lose some colour detail,
  // hence 12.
  for (const Case& c : { Case{ "SC_rgb_rle_16bit.dcm", 1 }, Case{ "SC_rgb_rle_32bit.dcm", 1 },
                         Case{ "SC_rgb_rle_2frame.dcm", 0 },
                         Case{ "SC_rgb_jpeg_dcmtk.dcm", 12 }, Case{ "SC_rgb_dcmtk_+eb+cr.dcm", 12 },
                         Case{ "SC_rgb_jpeg_gdcm.dcm", 12 }, Case{ "SC_ybr_full_422_uncompressed.dcm", 12 } })
  {
    // Compared outside the banner's rows.
    const Image image = RenderPng(ReadSampleDicom(c.name), Png());
    ASSERT_EQ(reference.width, image.width) << c.name;
    int most = 0;
    for (int y = 0; y < image.height; y++)
    {
      for (int x = 0; x < image.width; x++)
      {
        // Skips rows 8 to 25 over the full width, in both images.
        if (y >= 8 && y < 26)
        {
          continue;
        }
        for (int ch = 0; ch < 3; ch++)
        {
          // Keeps the worst single channel, so a shift in one colour is not averaged away.
          most = std::max(most, std::abs(int(image.At(x, y, ch)) - int(reference.At(x, y, ch))));
        }
      }
    }
    EXPECT_LE(most, c.tolerance) << c.name;
  }
}


// Checks that each sample decodes to an image of its declared size; the pixel values are not
// compared.
TEST_F(RenderedAnswer, EverySampleEncodingRenders)
{
  for (const char* name : { "CT_small.dcm", "JPEG2000.dcm", "693_J2KI.dcm", "JPEG-lossy.dcm", "JPGExtended.dcm",
                            "GDCMJ2K_TextGBR.dcm", "J2K_pixelrep_mismatch.dcm",
                            "JPEG2000-embedded-sequence-delimiter.dcm", "SC_rgb_small_odd.dcm",
                            "SC_rgb_small_odd_jpeg.dcm", "SC_rgb_gdcm_KY.dcm", "ExplVR_BigEnd.dcm", "rtdose.dcm",
                            "liver_1frame.dcm", "image_dfl.dcm" })
  {
    std::unique_ptr<DcmFileFormat> file = ParseBytes(ReadSampleDicom(name));
    // Starting from 0 makes a missing attribute fail the comparison instead of leaving a random
    // number in it.
    Uint16 columns = 0, rows = 0;
    file->getDataset()->findAndGetUint16(DCM_Columns, columns);
    file->getDataset()->findAndGetUint16(DCM_Rows, rows);
    const Image image = RenderPng(ReadSampleDicom(name), Png());
    // Holds for square pixels with no size asked. A sample with oblong pixels would be stretched
    // and could not be added to this list as it stands.
    EXPECT_EQ(columns, image.width) << name;
    EXPECT_EQ(rows, image.height) << name;
  }
}


TEST_F(RenderedAnswer, ImplicitElementsAmongExplicitOnesAsTheHostLetsDcmtkReadThem)
{
  // pydicom's SC_rgb_jpeg.dcm has implicit elements in an explicit data set;
  // the development host tells DCMTK to accept them, and so does this test
  // for its length.
  const std::string dicom = ReadSampleDicom("SC_rgb_jpeg.dcm");
  // The first rendering uses DCMTK's own setting, and shows that the object does need the switch
  // below.
  EXPECT_EQ(-1, Render(dicom, Png()));
  // This switch is global to the process and affects every later read, not just this object's.
  dcmAcceptUnexpectedImplicitEncoding.set(OFTrue);
  const int32_t result = Render(dicom, Png());
  // Put back before the result is asserted: a failing ASSERT returns at once and would leave the
  // switch on for the tests that follow.
  dcmAcceptUnexpectedImplicitEncoding.set(OFFalse);
  ASSERT_EQ(0, result) << testing::PrintToString(Errors());
  const Image image = Decoded();
  EXPECT_EQ(256, image.width);
  EXPECT_EQ(3, image.channels);
}


TEST_F(RenderedAnswer, SecondFrameOfAColourObject)
{
  const Image first = RenderPng(ReadSampleDicom("SC_rgb_rle_2frame.dcm"), Frame(Png(), 1));
  const Image second = RenderPng(ReadSampleDicom("SC_rgb_rle_2frame.dcm"), Frame(Png(), 2));
  // The second frame is the first's negative.
  EXPECT_EQ(255, first.At(50, 2, 0));
  // The negative of red (255, 0, 0) is cyan (0, 255, 255), so both red and green must flip between
  // the frames.
  EXPECT_EQ(0, second.At(50, 2, 0));
  EXPECT_EQ(255, second.At(50, 2, 1));
}


TEST_F(RenderedAnswer, AnObjectWithoutPixelsIsRefused)
{
  EXPECT_EQ(-1, Render(ReadSampleDicom("rtplan.dcm"), Png()));
  // Compares the whole list, so a second error line would fail the test as well as a different
  // text.
  EXPECT_EQ(std::vector<std::string>{ "The instance has no pixel data to render" }, Errors());
  EXPECT_TRUE(host_.Answers().empty());
}


// The type goes back exactly as asked, so "image/jpg" is not rewritten to "image/jpeg" although
// both carry the same format.
TEST_F(RenderedAnswer, AnswersGoOutUnderTheTypeAsked)
{
  struct Case
  {
    ImageFormat format;
    const char* mimeType;
    const char* magic;
  };
  for (const Case& c : { Case{ ImageFormat::Jpeg, "image/jpg", "\xFF\xD8\xFF" },
                         Case{ ImageFormat::Jpeg, "image/jpeg", "\xFF\xD8\xFF" },
                         Case{ ImageFormat::Png, "image/png", "\x89PNG" },
                         Case{ ImageFormat::Gif, "image/gif", "GIF8" } })
  {
    RenderOptions options;
    options.format = c.format;
    options.mimeType = c.mimeType;
    ASSERT_EQ(0, Render(ReadSampleDicom("CT_small.dcm"), options));
    const Answer answer = TheAnswer();
    EXPECT_EQ(c.mimeType, answer.mimeType);
    // The signature must stand at position 0, which proves that the body is in the format the type
    // claims.
    EXPECT_EQ(0u, answer.body.find(c.magic)) << c.mimeType;
  }
}


TEST_F(RenderedAnswer, ImageQualityReachesTheJpeg)
{
  RenderOptions options;
  options.imageQuality = 100;
  ASSERT_EQ(0, Render(ReadSampleDicom("CT_small.dcm"), options));
  // Kept before the next Render, which clears the host's answers.
  const size_t best = TheAnswer().body.size();
  options.imageQuality = 20;
  ASSERT_EQ(0, Render(ReadSampleDicom("CT_small.dcm"), options));
  // Quality 20 must give less than half the bytes of quality 100, a gap too wide for a setting
  // that was ignored.
  EXPECT_LT(TheAnswer().body.size() * 2, best);
}


// Nothing that changes between calls, such as a time or uninitialised memory, may reach the
// encoded bytes. One case each covers a reduced image with annotateTechnique set, an animated GIF
// and a PNG.
TEST_F(RenderedAnswer, TheSameRequestGivesTheSameBytes)
{
  RenderOptions thumbnail;
  thumbnail.imageQuality = 75;
  thumbnail.rows = 40;
  thumbnail.columns = 40;
  thumbnail.annotateTechnique = true;
  struct Case
  {
    const char* name;
    RenderOptions options;
  };
  for (const Case& c : { Case{ "CT_small.dcm", thumbnail }, Case{ "SC_rgb_rle_2frame.dcm", Gif() },
                         Case{ "MR_small_jp2klossless.dcm", Png() } })
  {
    ASSERT_EQ(0, Render(ReadSampleDicom(c.name), c.options));
    // A copy, since the second Render clears the answer it came from.
    const std::string first = TheAnswer().body;
    ASSERT_EQ(0, Render(ReadSampleDicom(c.name), c.options));
    EXPECT_EQ(first, TheAnswer().body) << c.name;
  }
}


TEST_F(RenderedAnswer, GifOfAMultiFrameObjectAnimatesEveryFrameAtItsFrameTime)
{
  struct Case
  {
    const char* name;
    const char* frameTime;
    const char* frameTimeVector;
    // One delay for each frame, in hundredths of a second, the unit GIF stores.
    std::vector<int> delays;
  };
  // DICOM gives frame times in milliseconds, so 40 becomes 4. In the vector each entry is the time
  // since the frame before: the first frame is shown for the second entry, 50, the next for 70,
  // and the last, with nothing after it, repeats 70. Frame Time wins when both are present, and
  // without either a frame stays for 100 ms.
  const Case cases[] = {
    { "Frame Time", "40", nullptr, { 4, 4, 4 } },
    { "Frame Time Vector", nullptr, "0\\50\\70", { 5, 7, 7 } },
    { "Frame Time first", "30", "0\\50\\70", { 3, 3, 3 } },
    { "neither", nullptr, nullptr, { 10, 10, 10 } },
  };
  for (const Case& c : cases)
  {
    std::unique_ptr<DcmFileFormat> file = ParseBytes(ThreeFrames());
    if (c.frameTime != nullptr)
    {
      file->getDataset()->putAndInsertString(DCM_FrameTime, c.frameTime);
    }
    if (c.frameTimeVector != nullptr)
    {
      file->getDataset()->putAndInsertString(DCM_FrameTimeVector, c.frameTimeVector);
    }
    ASSERT_EQ(0, Render(ToBytes(*file), Window(Gif(), 2048, 4096))) << testing::PrintToString(Errors());
    const DecodedGif gif = DecodeGif(TheAnswer().body);
    ASSERT_EQ(3u, gif.frames.size()) << c.name;
    EXPECT_EQ(c.delays, gif.delays) << c.name;
    // The first pixels are 1000, 2000 and 3000, or about 62, 125 and 187 in grey, so a tolerance
    // of 10 still proves the order of the frames.
    for (int frame = 0; frame < 3; frame++)
    {
      // GIF's palette may merge near greys.
      EXPECT_NEAR(Linear(1000 * (frame + 1), 2048, 4096), gif.frames[frame].At(0, 0, 0), 10.0) << c.name;
    }
  }
  // With a frame asked for, that frame alone.
  ASSERT_EQ(0, Render(ThreeFrames(), Window(Frame(Gif(), 2), 2048, 4096)));
  const DecodedGif one = DecodeGif(TheAnswer().body);
  // The frame number turns the animation off; frame 2 holds 2000 in its first pixel, near grey
  // 125.
  ASSERT_EQ(1u, one.frames.size());
  EXPECT_NEAR(Linear(2000, 2048, 4096), one.frames[0].At(0, 0, 0), 10.0);
}


// The image is reduced to 64 columns first. Text drawn before the scaling would be blended with
// its surroundings and keep few pure red pixels.
TEST_F(RenderedAnswer, BannerIsDrawnOnTheFinalImage)
{
  RenderOptions options = Png();
  options.columns = 64;
  const Image image = RenderPng(ReadSampleDicom("CT_small.dcm"), options);
  ASSERT_EQ(64, image.width);
  int red = 0;
  for (int y = 10; y < 24; y++)
  {
    for (int x = 10; x < 64; x++)
    {
      // A grey pixel has three equal channels, so pure red cannot come from the CT image itself
      // and must belong to the banner.
      red += image.At(x, y, 0) == 255 && image.At(x, y, 1) == 0 && image.At(x, y, 2) == 0 ? 1 : 0;
    }
  }
  EXPECT_GT(red, 20);
}
