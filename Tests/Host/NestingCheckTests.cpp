// The walk that keeps store files nested too deep for the toolkit's
// recursive parser from ever reaching it: at indexing, when a changed file
// is read again, and for the header bytes of a file being sent.
#include "SampleFiles.h"
#include "ScratchDirectory.h"

#include "Store/DicomHeader.h"
#include "Store/DicomToolkit.h"
#include "Store/NestingCheck.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <zlib.h>

namespace
{
  // Builds little-endian DICOM streams by hand, with sequences nested to a chosen depth, and feeds
  // them to the nesting check and to the readers that rely on it. The helpers compose: numbers
  // make tags, tags make elements, and Part10 puts the preamble and meta header before a data set,
  // which is deflated first where its syntax asks. Cases pairs each stream with its verdict, and
  // the same bytes are checked both as a file and as a buffer. The fixture keeps the toolkit
  // running from the suite's first test to its last.
  const uint32_t undefinedLength = 0xFFFFFFFF;

  std::string Little16(uint16_t value)
  {
    return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
  }

  std::string Little32(uint32_t value)
  {
    return Little16(static_cast<uint16_t>(value & 0xFFFF)) + Little16(static_cast<uint16_t>(value >> 16));
  }

  // Group and element are swapped to little-endian separately: (0040,A730) becomes 40 00 30 A7.
  // Writing the tag as one 32-bit number would put the element first.
  std::string Tag(uint16_t group, uint16_t element)
  {
    return Little16(group) + Little16(element);
  }

  // An explicit-VR element of a short VR.
  std::string Short(uint16_t group, uint16_t element, const char* vr, std::string value)
  {
    // DICOM values have even length: UIDs are padded with a NUL, other text with a space.
    // "1.2.3.4.5" grows from 9 bytes to 10, and the length written below counts the padding.
    if (value.size() % 2 != 0)
    {
      value += vr[0] == 'U' && vr[1] == 'I' ? '\0' : ' ';
    }
    return Tag(group, element) + vr + Little16(static_cast<uint16_t>(value.size())) + value;
  }

  // Content Sequences nested depth levels, of undefined lengths.
  std::string Nested(size_t depth, bool explicitVr)
  {
    // The explicit length 4 keeps the two reserved bytes after "SQ", which a plain C string would
    // lose at the first NUL. Implicit VR writes no type at all.
    const std::string sequence = Tag(0x0040, 0xA730) + (explicitVr ? std::string("SQ\0\0", 4) : "") +
                                 Little32(undefinedLength);
    const std::string item = Tag(0xFFFE, 0xE000) + Little32(undefinedLength);
    // The item's delimiter comes before its sequence's, as the item is the inner one. Every level
    // closes with the same 16 bytes, so an explicit level takes 12 + 8 + 16 = 36 bytes and 10000
    // levels about 360 kB.
    const std::string closing = Tag(0xFFFE, 0xE00D) + Little32(0) + Tag(0xFFFE, 0xE0DD) + Little32(0);
    std::string out;
    for (size_t i = 0; i < depth; i++)
    {
      out += sequence + item;
    }
    for (size_t i = 0; i < depth; i++)
    {
      out += closing;
    }
    return out;
  }

  std::string Uids()
  {
    return Short(0x0008, 0x0018, "UI", "1.2.3.4.5") + Short(0x0020, 0x000D, "UI", "1.2.3") +
           Short(0x0020, 0x000E, "UI", "1.2.3.4");
  }

  std::string Part10(const std::string& transferSyntax, const std::string& dataSet)
  {
    // The group length written below counts only what follows it in the meta header: for explicit
    // little endian, 8 bytes of element header and the 19-character UID padded to 20, so 28. The
    // data set is not part of it.
    const std::string syntax = Short(0x0002, 0x0010, "UI", transferSyntax);
    return std::string(128, '\0') + "DICM" + Short(0x0002, 0x0000, "UL", Little32(uint32_t(syntax.size()))) +
           syntax + dataSet;
  }

  std::string RawDeflate(const std::string& bytes)
  {
    z_stream stream = {};
    // Negative window bits give a raw deflate stream without zlib's header and checksum, which is
    // the form the deflated transfer syntax uses.
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The bound is large enough for the whole output, so that one call with Z_FINISH must reach
    // Z_STREAM_END.
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
  }

  const char* const explicitLittle = "1.2.840.10008.1.2.1";
  const char* const implicitLittle = "1.2.840.10008.1.2";
  const char* const deflated = "1.2.840.10008.1.2.1.99";

  struct Case
  {
    const char* name;
    std::string bytes;
    bool passes;
  };

  std::vector<Case> Cases()
  {
    const std::string uids = Uids();
    std::string manyElements;
    // The <= makes one element more than the maximum, so these alone pass the limit whatever the
    // UIDs add.
    for (size_t i = 0; i <= maximumElementCount; i++)
    {
      manyElements += Short(0x0009, 0x0010, "LO", "");
    }
    // 64 and 65 levels pin the limit from both sides. The sample files guard against a walk that
    // refuses ordinary objects, and an empty file passes because nothing in it is nested.
    return {
      {"explicit 64 deep", Part10(explicitLittle, uids + Nested(64, true)), true},
      {"explicit 65 deep", Part10(explicitLittle, uids + Nested(65, true)), false},
      {"explicit 10000 deep", Part10(explicitLittle, uids + Nested(10000, true)), false},
      {"implicit 10000 deep", Part10(implicitLittle, Nested(10000, false) + uids), false},
      {"without meta header", uids + Nested(10000, true), false},
      {"deflated 64 deep", Part10(deflated, RawDeflate(uids + Nested(64, true))), true},
      {"deflated 10000 deep", Part10(deflated, RawDeflate(uids + Nested(10000, true))), false},
      {"too many elements", Part10(explicitLittle, uids + manyElements), false},
      {"CT_small", ReadSampleDicom("CT_small.dcm"), true},
      {"ExplVR_BigEnd", ReadSampleDicom("ExplVR_BigEnd.dcm"), true},
      {"JPEG2000", ReadSampleDicom("JPEG2000.dcm"), true},
      {"image_dfl", ReadSampleDicom("image_dfl.dcm"), true},
      {"rtplan", ReadSampleDicom("rtplan.dcm"), true},
      {"empty", "", true},
    };
  }

  class NestingCheck : public ::testing::Test
  {
  protected:
    static void SetUpTestSuite() { StartDicomToolkit(); }
    static void TearDownTestSuite() { StopDicomToolkit(); }

    // Each call writes under the same name, so a returned path stands for the latest bytes only
    // and must be used before the next call.
    std::string Write(const std::string& bytes)
    {
      scratch_.WriteFile("object.dcm", bytes);
      return scratch_.Path() + "/object.dcm";
    }

    ScratchDirectory scratch_;
  };

  TEST_F(NestingCheck, RefusesFilesNestedTooDeepOrTooLarge)
  {
    for (const Case& entry : Cases())
    {
      SCOPED_TRACE(entry.name);
      std::string fileProblem;
      EXPECT_EQ(CheckFileNesting(Write(entry.bytes), fileProblem), entry.passes) << fileProblem;
      std::string bufferProblem;
      EXPECT_EQ(CheckBufferNesting(entry.bytes.data(), entry.bytes.size(), bufferProblem), entry.passes);
      // Both entry points must give the same reason, word for word.
      EXPECT_EQ(fileProblem, bufferProblem);
      EXPECT_EQ(fileProblem.empty(), entry.passes);
    }
  }

  TEST_F(NestingCheck, ReadersRefuseTheDeepFileWithItsReason)
  {
    const std::string bytes = Part10(explicitLittle, Uids() + Nested(10000, true));
    // Compared whole: a change of the limit must change this text and the 64 and 65 level rows
    // together.
    const std::string expected = "its sequences are nested more than 64 levels deep";
    for (HeaderScope scope : {HeaderScope::UntilPixelData, HeaderScope::WholeFile})
    {
      DicomHeader header;
      std::string reason;
      EXPECT_FALSE(ReadDicomHeader(Write(bytes), header, reason, scope));
      EXPECT_EQ(reason, expected);
    }
    DicomUids uids;
    std::string reason;
    EXPECT_FALSE(ReadDicomUids(bytes.data(), bytes.size(), uids, reason));
    EXPECT_EQ(reason, expected);
  }

  // The other side of the refusal: 64 levels must pass the check and then be parsed to the end,
  // with the UID ahead of the sequences read correctly.
  TEST_F(NestingCheck, TheFileAtTheLimitIsRead)
  {
    const std::string bytes = Part10(explicitLittle, Uids() + Nested(64, true));
    DicomHeader header;
    std::string reason;
    ASSERT_TRUE(ReadDicomHeader(Write(bytes), header, reason, HeaderScope::WholeFile)) << reason;
    EXPECT_EQ(header.sopInstanceUid, "1.2.3.4.5");
  }

  // A header piece may end anywhere: the walk passes what it has not seen.
  TEST_F(NestingCheck, PiecesOfAFileEndingAnywherePass)
  {
    const std::string bytes = ReadSampleDicom("CT_small.dcm");
    // Sizes run 0, 7, 14 up to 1995. As 7 is odd, the cuts fall at every offset within an 8-byte
    // element header. The sample must hold at least 1995 bytes, since size is not compared with
    // its length.
    for (size_t size = 0; size < 2000; size += 7)
    {
      std::string problem;
      EXPECT_TRUE(CheckBufferNesting(bytes.data(), size, problem)) << size << ": " << problem;
    }
  }
}
