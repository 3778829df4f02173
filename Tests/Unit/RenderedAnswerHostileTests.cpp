// Stored objects built to hurt: each is refused with one error line, and
// nothing is answered, crashed or left allocated.
#include "DicomFixtures.h"
#include "RenderFixture.h"
#include "SampleFiles.h"

#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>

#include <functional>
#include <stdexcept>

namespace
{
  // Reads a whole DICOM file from memory. The result of the read is not looked at, so the caller
  // gets whatever was parsed. The stream reads from the caller's buffer, which must stay alive
  // until the read is done.
  std::unique_ptr<DcmFileFormat> ParseBytes(const std::string& bytes)
  {
    std::unique_ptr<DcmFileFormat> file(new DcmFileFormat);
    DcmInputBufferStream stream;
    stream.setBuffer(bytes.data(), static_cast<offile_off_t>(bytes.size()));
    // Tells DCMTK that no more bytes will follow; otherwise it would wait for more at the end of
    // the buffer.
    stream.setEos();
    file->transferInit();
    file->read(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength);
    file->transferEnd();
    return file;
  }

  // A sample file with attributes changed, written in its own transfer syntax.
  std::string Changed(const std::string& name, const std::vector<std::pair<DcmTagKey, const char*> >& changes)
  {
    std::unique_ptr<DcmFileFormat> file = ParseBytes(ReadSampleDicom(name));
    for (const auto& change : changes)
    {
      file->getDataset()->putAndInsertString(change.first, change.second);
    }
    // Keeping the original syntax leaves compressed pixel data as stored, so that only the changed
    // attributes disagree with it.
    return ToBytes(*file, file->getDataset()->getOriginalXfer());
  }

  // An 8 x 8 grey object of one frame with some attributes overridden. `samples` is the count of
  // pixel values held: 64 fills the frame, 10 leaves it short of what Rows and Columns declare.
  std::string GreyWith(const std::vector<std::pair<DcmTagKey, const char*> >& changes,
                       size_t samples = 64)
  {
    std::unique_ptr<DcmFileFormat> file = GreyObject(8, 8, 1, std::vector<uint16_t>(samples, 100));
    for (const auto& change : changes)
    {
      file->getDataset()->putAndInsertString(change.first, change.second);
    }
    return ToBytes(*file);
  }

  // 4000 x 4000 bits would take 2,000,000 bytes. The type, origin, bit depth and bit position
  // below are ordinary, which leaves the size as the thing that does not fit.
  std::string BrokenOverlay()
  {
    std::unique_ptr<DcmFileFormat> file = GreyObject(8, 8, 1, std::vector<uint16_t>(64, 100));
    DcmDataset& dataset = *file->getDataset();
    // A 4000 x 4000 plane of one bit a pixel declared, 8 bytes held.
    dataset.putAndInsertUint16(DcmTagKey(0x6002, 0x0010), 4000);
    dataset.putAndInsertUint16(DcmTagKey(0x6002, 0x0011), 4000);
    dataset.putAndInsertString(DcmTagKey(0x6002, 0x0040), "G");
    const Sint16 origin[2] = { 1, 1 };
    dataset.putAndInsertSint16Array(DcmTagKey(0x6002, 0x0050), origin, 2);
    dataset.putAndInsertUint16(DcmTagKey(0x6002, 0x0100), 1);
    dataset.putAndInsertUint16(DcmTagKey(0x6002, 0x0102), 0);
    const Uint16 bits[4] = { 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF };
    dataset.putAndInsertUint16Array(DcmTagKey(0x6002, 0x3000), bits, 4);
    return ToBytes(*file);
  }

  // SC_rgb_rle.dcm with its third segment put far past the fragment's end.
  std::string RleSegmentPastItsFragment()
  {
    std::unique_ptr<DcmFileFormat> file = ParseBytes(ReadSampleDicom("SC_rgb_rle.dcm"));
    DcmElement* element = nullptr;
    DcmPixelSequence* fragments = nullptr;
    DcmPixelItem* fragment = nullptr;
    Uint8* bytes = nullptr;
    // The order matters: each call fills the pointer that the next one uses, and || stops at the
    // first failure. Item 0 of a pixel sequence is the offset table, so item 1 is the first
    // fragment.
    if (file->getDataset()->findAndGetElement(DCM_PixelData, element).bad() ||
        static_cast<DcmPixelData*>(element)->getEncapsulatedRepresentation(EXS_RLELossless, nullptr, fragments).bad() ||
        fragments->getItem(fragment, 1).bad() || fragment->getUint8Array(bytes).bad())
    {
      throw std::runtime_error("SC_rgb_rle.dcm has no RLE fragment");
    }
    // The RLE header is little-endian 32-bit words: the segment count, then the offsets, so the
    // third offset sits at bytes 12 to 15. Filling its low three bytes makes it at least
    // 0x00FFFFFF, or 16,777,215. The array belongs to the element, so the edit is in place.
    bytes[12] = bytes[13] = bytes[14] = 0xFF;
    return ToBytes(*file, EXS_RLELossless);
  }

  // A deflated object whose data set inflates to 65 MiB of zeros.
  std::string DeflateBomb()
  {
    std::unique_ptr<DcmFileFormat> file = GreyObject(2, 2, 1, { 0, 1, 2, 3 });
    const std::string small = ToBytes(*file, EXS_DeflatedLittleEndianExplicit);
    // The 128-byte preamble and "DICM" make 132 bytes. The group length element comes next, with 8
    // bytes of tag, VR and length before its 4-byte value.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(small.data()) + 132 + 8;
    // The group length counts the header bytes after its own value, so a value of 200 would put
    // the data set at 132 + 12 + 200 = 344.
    const size_t dataSetStart =
      132 + 12 + (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    z_stream stream;
    std::memset(&stream, 0, sizeof(stream));
    // Negative window bits give a raw deflate stream without the zlib header, as the deflated
    // transfer syntax stores it.
    deflateInit2(&stream, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    const std::vector<char> zeros(1 << 20, 0);
    std::string deflated(1 << 20, '\0');
    size_t used = 0;
    // Turns 0 to 64 feed 1 MiB of zeros each, 65 MiB in all and so 1 MiB past the bound; turn 65
    // feeds nothing and finishes the stream.
    for (int i = 0; i <= 65; i++)
    {
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
      stream.avail_in = i < 65 ? static_cast<uInt>(zeros.size()) : 0;
      do
      {
        // Keeps at least 64 KiB free for every deflate call. Growing may move the string, so
        // next_out is taken again after it.
        if (deflated.size() - used < 65536)
        {
          deflated.resize(deflated.size() * 2);
        }
        stream.next_out = reinterpret_cast<Bytef*>(&deflated[used]);
        stream.avail_out = static_cast<uInt>(deflated.size() - used);
        deflate(&stream, i < 65 ? Z_NO_FLUSH : Z_FINISH);
        // A completely filled buffer may mean that output is still pending, so the loop then goes
        // round again with more room.
        used = deflated.size() - stream.avail_out;
      } while (stream.avail_out == 0 || (i == 65 && stream.avail_in > 0));
    }
    deflateEnd(&stream);
    deflated.resize(used);
    // Keeps the real file header, which names the deflated syntax, and swaps the data set behind
    // it.
    return small.substr(0, dataSetStart) + deflated;
  }

  // One object and the refusal it must cause. The object is a function, so it is built when its
  // case runs and inside that case's trace.
  struct Case
  {
    const char* name;
    std::function<std::string()> dicom;
    const char* says;  // part of the error line
  };

  const std::vector<Case>& Cases()
  {
    static const std::vector<Case> cases{
      { "a truncated file (pydicom's)", [] { return ReadSampleDicom("MR_truncated.dcm"); }, "runs past the end" },
      // DCMTK would reserve the declared 4 GiB before it found the bytes short.
      { "a small object with a value of 4 GiB declared",
        [] { return std::string("\x10\x00\x10\x00\xf0\xff\xff\xff" "Doe^John", 16); }, "runs past the end" },
      { "a file cut in its header",
        [] { return ReadSampleDicom("CT_small.dcm").substr(0, 700); }, "DCMTK cannot read it" },
      { "a file cut in its pixels",
        [] {
          const std::string whole = ReadSampleDicom("CT_small.dcm");
          // Cutting from the end keeps the header whole, unlike the case above that is cut at byte
          // 700.
          return whole.substr(0, whole.size() - 1000);
        },
        "runs past the end" },
      { "bytes that are no data set", [] { return GeneratedDicom(); }, "Cannot render this instance" },
      { "no bytes at all", [] { return std::string(); }, "Cannot render this instance" },
      { "a frame count that lies (native)", [] { return GreyWith({ { DCM_NumberOfFrames, "50" } }); },
        "less than the" },
      { "a frame count that lies (RLE)",
        [] { return Changed("MR_small_RLE.dcm", { { DCM_NumberOfFrames, "5" } }); }, "fragments" },
      { "a negative frame count", [] { return GreyWith({ { DCM_NumberOfFrames, "-3" } }); }, "frames" },
      { "pixel data shorter than declared", [] { return GreyWith({}, 10); }, "less than the" },
      { "a huge declared size (JPEG 2000)",
        [] { return Changed("MR_small_jp2klossless.dcm", { { DCM_Rows, "65535" }, { DCM_Columns, "65535" } }); },
        "past the bound of 512 MiB" },
      { "a huge declared size (RLE, many frames)",
        [] {
          // 30000 x 30000 is 900,000,000 pixels a frame, past 512 MiB (536,870,912 bytes) even at
          // one byte a pixel.
          return Changed("SC_rgb_rle_2frame.dcm",
                         { { DCM_Rows, "30000" }, { DCM_Columns, "30000" } });
        },
        "past the bound of 512 MiB" },
      { "a size the codestream does not have",
        [] { return Changed("MR_small_jp2klossless.dcm", { { DCM_Rows, "32" } }); }, "codestream" },
      { "bits stored past bits allocated", [] { return GreyWith({ { DCM_BitsStored, "17" } }); }, "bits stored" },
      { "a photometric interpretation of no image", [] { return GreyWith({ { DCM_PhotometricInterpretation, "CMYK" } }); },
        "photometric" },
      { "a broken overlay", BrokenOverlay, "overlay" },
      { "an RLE segment past its fragment", RleSegmentPastItsFragment, "RLE header of frame 1" },
      { "a deflated data set inflating past the bound", DeflateBomb, "inflates past 64 MiB" },
      { "sequences nested 10000 deep", [] { return NestedSequences(10000); }, "nested more than 64 levels" },
      { "sequences nested 65 deep", [] { return NestedSequences(65); }, "nested more than 64 levels" },
    };
    return cases;
  }
}


class HostileObject : public RenderTest
{
};


// Each object is rendered as PNG and as GIF, since a refusal must not hang on the output format.
// The fixture's TearDown then checks that the refusals together left the host's memory balanced.
TEST_F(HostileObject, EachIsRefusedWithOneErrorLine)
{
  for (const Case& c : Cases())
  {
    SCOPED_TRACE(c.name);
    const std::string dicom = c.dicom();
    for (const RenderOptions& options : { Png(), Gif() })
    {
      EXPECT_EQ(-1, Render(dicom, options));
      const std::vector<std::string> errors = Errors();
      // Must be an ASSERT, as errors[0] is read next. It ends the whole test, so later cases do
      // not run after a wrong count.
      ASSERT_EQ(1u, errors.size()) << testing::PrintToString(errors);
      EXPECT_NE(std::string::npos, errors[0].find(c.says)) << errors[0];
      EXPECT_TRUE(host_.Answers().empty());
    }
  }
}


TEST_F(HostileObject, NestingWithinTheBoundIsRendered)
{
  // 64 is the deepest nesting accepted; with the refused case of 65 it pins the bound from both
  // sides. A depth of 1 shows that such an object renders at all, so that the refusals come from
  // the depth.
  EXPECT_EQ(0, Render(NestedSequences(64), Png())) << testing::PrintToString(Errors());
  EXPECT_EQ(0, Render(NestedSequences(1), Png())) << testing::PrintToString(Errors());
}
