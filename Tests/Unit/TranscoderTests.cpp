/*
 * Checks how stored DICOM objects are given in an asked transfer syntax: pixels and meta header
 * after transcoding, the stored bytes when nothing has to change, and one logged reason when a
 * request is refused. The fixtures share TranscodingTest, whose Ask() puts the object in the fake
 * host and runs a request. Answers are parsed with the plugin's own parser and decoded to 16-bit
 * words for comparison. Stored objects are generated from known samples or read from sample files,
 * some altered byte by byte. The last tests call the parameter reader, the syntax choice and the
 * deflate check directly, without a host.
 */
#include "DicomFixtures.h"
#include "JpegFixture.h"
#include "SampleFiles.h"
#include "ScratchDirectory.h"

#include "Dataset/DeflatedCheck.h"
#include "Dataset/TransferSyntaxChoice.h"
#include "Rendering/DicomParser.h"
#include "Request/TransferSyntaxParameter.h"

#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{
  const char* const explicitLe = "1.2.840.10008.1.2.1";
  // In order: explicit and implicit little endian, deflated, RLE, JPEG Lossless and JPEG-LS
  // Lossless. None of them loses anything, which is what lets the tests demand equal pixels after
  // each.
  const char* const targets[] = { "1.2.840.10008.1.2.1", "1.2.840.10008.1.2",      "1.2.840.10008.1.2.1.99",
                                  "1.2.840.10008.1.2.5", "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.4.80" };

  std::unique_ptr<DcmFileFormat> Read(const std::string& bytes)
  {
    // The plugin's parser, which reads a deflated data set too.
    std::unique_ptr<DcmFileFormat> file(new DcmFileFormat);
    std::string problem;
    // A failed parse is recorded and the caller still gets the file: the ASSERT macros cannot be
    // used in a function that returns a value.
    EXPECT_TRUE(ParseDicom(*file, bytes.data(), bytes.size(), problem)) << problem;
    return file;
  }

  std::string MetaSyntax(DcmFileFormat& file)
  {
    OFString uid;
    // Gives the first value when the element holds several, and leaves uid empty when there is
    // none.
    file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, uid);
    return uid.c_str();
  }

  // The pixel data decoded by the plugin's own DCMTK codecs, as 16-bit words.
  std::vector<Uint16> Decoded(DcmFileFormat& file)
  {
    DcmDataset& dataset = *file.getDataset();
    EXPECT_TRUE(dataset.chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good());
    const Uint16* words = nullptr;
    unsigned long count = 0;
    EXPECT_TRUE(dataset.findAndGetUint16Array(DCM_PixelData, words, &count).good());
    // The words belong to the data set, so they are copied to outlive it. When none are found the
    // result is empty.
    return words == nullptr ? std::vector<Uint16>() : std::vector<Uint16>(words, words + count);
  }

  // Two frames of 3 x 2, 16 bits stored: values a lossy coder would change.
  const std::vector<uint16_t> samples = { 0, 65535, 1, 4096, 300, 12345, 7, 65534, 2, 40000, 999, 32768 };

  std::string Generated(E_TransferSyntax syntax)
  {
    // 3 x 2 pixels in 2 frames take all 12 samples.
    std::unique_ptr<DcmFileFormat> image = GreyObject(3, 2, 2, samples, 16);
    if (syntax != EXS_DeflatedLittleEndianExplicit)
    {
      return syntax == EXS_RLELossless ? ToRleBytes(*image) : ToBytes(*image, syntax);
    }
    // DCMTK's own file writer, which ends the deflated stream.
    ScratchDirectory scratch;
    const std::string path = scratch.Path() + "/deflated.dcm";
    EXPECT_TRUE(image->saveFile(path.c_str(), syntax).good());
    // Closed before scratch is destroyed, as locals go in reverse order.
    std::ifstream stream(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  }

  // The bytes member is a plain function pointer, to which the table's lambdas convert because
  // they capture nothing. No object is made until the test calls it.
  struct StoredCase
  {
    const char* name;
    std::string (*bytes)();
    bool exact;  // the generated samples, else a sample file checked for one value in every syntax
  };

  void PrintTo(const StoredCase& c, std::ostream* os)
  {
    *os << c.name;
  }

  class TranscodingTest : public JpegTest
  {
  protected:
    // Returns what Run() gives; the answers and the log are read from host_. Each call stores the
    // object under i1 anew and clears the recorded calls, so one test can ask many times. A null
    // anonymize leaves that parameter out.
    int32_t Ask(const std::string& stored, const std::string& transferSyntax, const char* anonymize = nullptr)
    {
      host_.SetDicom("i1", stored);
      host_.ClearCalls();
      Query::Pairs pairs = WadoPairs("1", "1.1", "1.1.1");
      pairs.push_back({ "contentType", "application/dicom" });
      pairs.push_back({ "transferSyntax", transferSyntax });
      if (anonymize != nullptr)
      {
        pairs.push_back({ "anonymize", anonymize });
      }
      return Run(pairs);
    }

    std::string Answered(const std::string& stored, const std::string& transferSyntax)
    {
      return DicomAnswer(Ask(stored, transferSyntax));
    }
  };

  class TranscoderTest : public TranscodingTest, public testing::WithParamInterface<StoredCase>
  {
  };

  // Generated objects are held against samples, so wrong values show even when all targets agree
  // on them. For a sample file the true values are not known here: the pixels of the first target
  // become the reference, and the other five have to match it.
  TEST_P(TranscoderTest, EveryAskedSyntaxCarriesTheStoredPixels)
  {
    const std::string stored = GetParam().bytes();
    OFString instance;
    ASSERT_TRUE(Read(stored)->getDataset()->findAndGetOFString(DCM_SOPInstanceUID, instance).good());
    std::vector<Uint16> expected;
    if (GetParam().exact)
    {
      expected.assign(samples.begin(), samples.end());
    }
    for (const char* target : targets)
    {
      SCOPED_TRACE(target);
      std::unique_ptr<DcmFileFormat> answer = Read(Answered(stored, target));
      EXPECT_EQ(target, MetaSyntax(*answer));
      OFString kept;
      EXPECT_TRUE(answer->getDataset()->findAndGetOFString(DCM_SOPInstanceUID, kept).good());
      EXPECT_EQ(instance, kept);
      const std::vector<Uint16> decoded = Decoded(*answer);
      // An empty result would equal a still empty expected and pass the comparison below, so it
      // ends the test first.
      ASSERT_FALSE(decoded.empty());
      if (expected.empty())
      {
        expected = decoded;
      }
      EXPECT_TRUE(expected == decoded) << "the pixels differ";
    }
  }

  // Nine stored objects by six targets make 54 requests. The last argument names each test after
  // its case; GoogleTest needs these names unique and free of blanks and punctuation.
  INSTANTIATE_TEST_SUITE_P(
    StoredSyntaxes, TranscoderTest,
    testing::Values(StoredCase{ "Explicit", [] { return Generated(EXS_LittleEndianExplicit); }, true },
                    StoredCase{ "Implicit", [] { return Generated(EXS_LittleEndianImplicit); }, true },
                    StoredCase{ "BigEndian", [] { return Generated(EXS_BigEndianExplicit); }, true },
                    StoredCase{ "Deflated", [] { return Generated(EXS_DeflatedLittleEndianExplicit); }, true },
                    StoredCase{ "Rle", [] { return Generated(EXS_RLELossless); }, true },
                    StoredCase{ "JpegLs", [] { return ReadSampleDicom("MR_small_jpeg_ls_lossless.dcm"); }, false },
                    StoredCase{ "Jpeg2000", [] { return ReadSampleDicom("MR_small_jp2klossless.dcm"); }, false },
                    StoredCase{ "JpegExtended", [] { return ReadSampleDicom("JPGExtended.dcm"); }, false },
                    // Signed 13 bits: DCMTK's cooked JPEG-LS encoder ends the process on it.
                    StoredCase{ "Jpeg2000Signed", [] { return ReadSampleDicom("J2K_pixelrep_mismatch.dcm"); }, false }),
    [](const testing::TestParamInfo<StoredCase>& info) { return std::string(info.param.name); });


  class TransferSyntaxTest : public TranscodingTest
  {
  };

  TEST_F(TransferSyntaxTest, StarOrTheStoredSyntaxGiveTheStoredBytes)
  {
    const std::string stored = Generated(EXS_LittleEndianImplicit);
    // The first item of each list already means the stored syntax, implicit little endian, by * or
    // by its UID, so what follows it must not matter. Whole files are compared, which also catches
    // an object written again with only its header changed.
    for (const char* asked : { "*", "1.2.840.10008.1.2", "*,1.2.840.10008.1.2.5", "1.2.840.10008.1.2,1.2.840.10008.1.2.1" })
    {
      SCOPED_TRACE(asked);
      EXPECT_EQ(stored, Answered(stored, asked));
    }
  }

  TEST_F(TransferSyntaxTest, AListGivesTheFirstThePluginCanGive)
  {
    const std::string stored = Generated(EXS_LittleEndianExplicit);
    EXPECT_EQ("1.2.840.10008.1.2.5",
              MetaSyntax(*Read(Answered(stored, "1.2.840.10008.1.2.4.50, 1.2.3.4 ,1.2.840.10008.1.2.5,1.2.840.10008.1.2"))));
  }

  TEST_F(TransferSyntaxTest, WithAnonymizeTheCopyIsTranscoded)
  {
    std::unique_ptr<DcmFileFormat> image = GreyObject(3, 2, 2, samples, 16);
    image->getDataset()->putAndInsertString(DCM_BurnedInAnnotation, "NO");
    image->getDataset()->putAndInsertString(DCM_PatientName, "Doe^Jane");
    EXPECT_EQ(0, Ask(ToRleBytes(*image), explicitLe, "yes"));
    ASSERT_EQ(1u, host_.Answers().size());
    std::unique_ptr<DcmFileFormat> answer = Read(host_.Answers()[0].body);
    EXPECT_EQ(explicitLe, MetaSyntax(*answer));
    OFString removed, name;
    EXPECT_TRUE(answer->getDataset()->findAndGetOFString(DCM_PatientIdentityRemoved, removed).good());
    EXPECT_EQ("YES", removed);
    // The status is not looked at: if the name is gone altogether, the string stays empty and
    // still differs.
    answer->getDataset()->findAndGetOFString(DCM_PatientName, name);
    EXPECT_NE("Doe^Jane", name);
    EXPECT_TRUE(std::vector<Uint16>(samples.begin(), samples.end()) == Decoded(*answer));
  }


  // CT_small.dcm with its meta header's Transfer Syntax UID element given
  // another VR and value, the group length following.
  std::string WithStoredSyntaxElement(const char* vr, std::string value)
  {
    std::string bytes = ReadSampleDicom("CT_small.dcm");
    // The meta header starts after 128 bytes of preamble and the 4 of DICM. Its first element is
    // the group length: 8 bytes of tag, VR and length, then the 4-byte value at 140.
    const size_t meta = 132;
    const std::string tag("\x02\x00\x10\x00", 4);
    const size_t at = bytes.find(tag, meta);
    if (at == std::string::npos || bytes.compare(meta, 8, std::string("\x02\x00\x00\x00UL\x04\x00", 8)) != 0)
    {
      ADD_FAILURE() << "CT_small.dcm's meta header is not laid out as expected";
      return bytes;
    }
    // DICOM values have an even length: the 19 characters of explicitLe become 20, and two UIDs
    // joined by a backslash go from 37 to 38.
    if (value.size() % 2 != 0)
    {
      value += '\0';
    }
    // The element's header has 8 bytes: 4 of tag, 2 of VR, then a 16-bit length at offset 6, low
    // byte first.
    const size_t oldLength = static_cast<unsigned char>(bytes[at + 6]) | static_cast<unsigned char>(bytes[at + 7]) << 8;
    std::string element = tag + vr;
    element += static_cast<char>(value.size() & 0xff);
    element += static_cast<char>(value.size() >> 8);
    element += value;
    bytes.replace(at, 8 + oldLength, element);
    uint32_t groupLength = 0;
    for (int i = 3; i >= 0; i--)
    {
      groupLength = groupLength << 8 | static_cast<unsigned char>(bytes[meta + 8 + i]);
    }
    // The group length counts the bytes after its own element, so it has to follow the new size or
    // a reader would end the meta header in the wrong place. If the old value took 20 bytes, one
    // of 38 adds 18. A shorter value works too, as unsigned arithmetic wraps around.
    groupLength += static_cast<uint32_t>(value.size()) - static_cast<uint32_t>(oldLength);
    for (int i = 0; i < 4; i++)
    {
      bytes[meta + 8 + i] = static_cast<char>(groupLength >> (8 * i) & 0xff);
    }
    return bytes;
  }

  // DCMTK's writer leaves such an element as stored, so that the header
  // would name the stored syntax over a data set written in another.
  TEST_F(TransferSyntaxTest, AStoredSyntaxElementOfAnotherFormIsWrittenAfresh)
  {
    // The first form has the wrong VR for a UID, the second the right VR but two values. In both,
    // the first value is explicit little endian, which is what MetaSyntax reads back below.
    const std::pair<const char*, const char*> forms[] = { { "ST", explicitLe },
                                                           { "UI", "1.2.840.10008.1.2.1\\1.2.840.10008.1.2" } };
    for (const auto& form : forms)
    {
      const std::string stored = WithStoredSyntaxElement(form.first, form.second);
      ASSERT_EQ(explicitLe, MetaSyntax(*Read(stored)));
      for (const char* target : targets)
      {
        SCOPED_TRACE(std::string(form.first) + " " + form.second + " to " + target);
        const std::string answered = Answered(stored, target);
        // Made a string so that the characters are compared, not the pointers.
        if (target == std::string(explicitLe))
        {
          EXPECT_EQ(stored, answered);  // the stored syntax: the stored bytes
          continue;
        }
        std::unique_ptr<DcmFileFormat> answer = Read(answered);
        DcmElement* element = nullptr;
        ASSERT_TRUE(answer->getMetaInfo()->findAndGetElement(DCM_TransferSyntaxUID, element).good());
        EXPECT_EQ(EVR_UI, element->ident());
        EXPECT_EQ(1u, element->getVM());
        EXPECT_EQ(target, MetaSyntax(*answer));
        // This element, (0002,0016), comes after the syntax element (0002,0010): finding it shows
        // that the rewriting kept what follows.
        OFString source;
        EXPECT_TRUE(answer->getMetaInfo()->findAndGetOFString(DCM_SourceApplicationEntityTitle, source).good());
      }
    }
  }


  struct RefusedCase
  {
    const char* name;
    std::string (*bytes)();
    const char* asked;
    const char* reason;
  };

  void PrintTo(const RefusedCase& c, std::ostream* os)
  {
    *os << c.name;
  }

  class TransferSyntaxRefusalTest : public TranscodingTest, public testing::WithParamInterface<RefusedCase>
  {
  };

  TEST_P(TransferSyntaxRefusalTest, IsRefusedWithOneLine)
  {
    const RefusedCase& c = GetParam();
    EXPECT_EQ(-1, Ask(c.bytes(), c.asked));
    EXPECT_TRUE(host_.Answers().empty());
    const std::vector<LogLine> logs = host_.Logs();
    // Exactly one line more than the prologue, and it is the last. Ending the test here also keeps
    // back() off an empty log.
    ASSERT_EQ(Prologue("1", "1.1", "1.1.1").size() + 1, logs.size());
    EXPECT_EQ(3, logs.back().level);
    EXPECT_NE(std::string::npos, logs.back().message.find(c.reason)) << logs.back().message;
  }

  std::string Explicit()
  {
    return Generated(EXS_LittleEndianExplicit);
  }

  // An RLE object whose header declares 65535 x 65535 pixels.
  std::string Huge()
  {
    // Only Rows and Columns change below; the pixel data stay six samples. At 2 bytes a pixel the
    // header claims 65535 x 65535 x 2 = 8589672450 bytes, about 8 GiB, far over the 256 MiB in the
    // expected message.
    std::unique_ptr<DcmFileFormat> image = GreyObject(3, 2, 1, { 1, 2, 3, 4, 5, 6 }, 16);
    std::unique_ptr<DcmFileFormat> rle = Read(ToRleBytes(*image));
    rle->getDataset()->putAndInsertUint16(DCM_Rows, 65535);
    rle->getDataset()->putAndInsertUint16(DCM_Columns, 65535);
    return ToBytes(*rle, EXS_RLELossless);
  }

  // A JPEG-LS sample whose codestream is cut after its first bytes.
  std::string Undecodable()
  {
    std::string bytes = ReadSampleDicom("MR_small_jpeg_ls_lossless.dcm");
    const size_t marker = bytes.find("\xFF\xD8\xFF");
    // Overwrites 360 bytes, from 40 after the marker on, with a varying pattern. The file keeps
    // its size, so the element lengths still fit and the failure comes from decoding, unlike in
    // CutInHalf.
    for (size_t i = marker + 40; i < marker + 400; i++)
    {
      bytes[i] = static_cast<char>(0xA5 ^ i);
    }
    return bytes;
  }

  // Unsupported is for well-formed lists with no item that can be given; Invalid is for a
  // malformed value, even when, as in EmptyItem, its first item alone would do.
  INSTANTIATE_TEST_SUITE_P(
    Cases, TransferSyntaxRefusalTest,
    testing::Values(
      RefusedCase{ "Lossy", Explicit, "1.2.840.10008.1.2.4.50", "Unsupported WADO transferSyntax: 1.2.840.10008.1.2.4.50" },
      RefusedCase{ "BigEndianNotStored", Explicit, "1.2.840.10008.1.2.2", "Unsupported WADO transferSyntax" },
      RefusedCase{ "UnknownUid", Explicit, "1.2.3.4", "Unsupported WADO transferSyntax" },
      RefusedCase{ "ListOfNone", Explicit, "1.2.840.10008.1.2.4.91,1.2.3", "Unsupported WADO transferSyntax" },
      RefusedCase{ "Empty", Explicit, "", "Invalid WADO parameter transferSyntax" },
      RefusedCase{ "TrailingDot", Explicit, "1.2.", "Invalid WADO parameter transferSyntax" },
      RefusedCase{ "LeadingZero", Explicit, "1.02", "Invalid WADO parameter transferSyntax" },
      RefusedCase{ "Letters", Explicit, "explicit", "Invalid WADO parameter transferSyntax" },
      RefusedCase{ "EmptyItem", Explicit, "1.2.840.10008.1.2.1,", "Invalid WADO parameter transferSyntax" },
      RefusedCase{ "CutInHalf",
                   [] {
                     const std::string whole = ReadSampleDicom("MR_small_RLE.dcm");
                     return whole.substr(0, whole.size() / 2);
                   },
                   explicitLe, "runs past the end of the object" },
      RefusedCase{ "HugeDimensions", Huge, explicitLe, "past the bound of 256 MiB" },
      RefusedCase{ "DoesNotDecode", Undecodable, explicitLe, "does not decode" },
      // Sign extended past its 14 bits stored: CharLS would assert on it.
      RefusedCase{ "BitsAboveBitsStoredToJpegLs", [] { return ReadSampleDicom("693_J2KI.dcm"); },
                   "1.2.840.10008.1.2.4.80", "bits above its 14 bits stored" },
      RefusedCase{ "ThirtyTwoBitsToJpeg", [] { return ReadSampleDicom("rtdose_1frame.dcm"); },
                   "1.2.840.10008.1.2.4.70", "DCMTK cannot encode its pixels" }),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });


  TEST(TransferSyntaxParameter, ReadsItemsAndRefusesMalformedOnes)
  {
    std::vector<std::string> items;
    // Blanks beside a comma are dropped, while one at the start or end of the whole value is
    // refused below.
    ASSERT_TRUE(ReadTransferSyntaxes(items, "*, 1.2.840.10008.1.2 ,0.1"));
    EXPECT_EQ((std::vector<std::string>{ "*", "1.2.840.10008.1.2", "0.1" }), items);
    for (const char* bad : { "", " 1.2", "1.2 ", "1..2", ".1", "1.2.", "01.2", "1.2a", "**" })
    {
      EXPECT_FALSE(ReadTransferSyntaxes(items, bad)) << bad;
    }
    // A UID has at most 64 characters: 63 + 2 = 65 is refused, 62 + 2 = 64 is accepted.
    EXPECT_FALSE(ReadTransferSyntaxes(items, std::string(63, '1').append(".1")));
    EXPECT_TRUE(ReadTransferSyntaxes(items, std::string(62, '1').append(".1")));
  }

  TEST(TransferSyntaxChoice, DecodableStoredSyntaxesAreTranscoded)
  {
    ChosenSyntax chosen;
    std::string problem;
    ASSERT_TRUE(ChooseTransferSyntax({ "1.2.840.10008.1.2.4.80" }, EXS_JPEG2000LosslessOnly, chosen, problem));
    EXPECT_FALSE(chosen.stored);
    EXPECT_EQ(EXS_JPEGLSLossless, chosen.target);
    // Baseline JPEG is refused as a target in the Lossy case above; here it is the stored syntax,
    // so the stored bytes serve.
    ASSERT_TRUE(ChooseTransferSyntax({ "1.2.840.10008.1.2.4.50" }, EXS_JPEGProcess1, chosen, problem));
    EXPECT_TRUE(chosen.stored);
    // MPEG-2 video is not decoded: only its stored bytes can be given.
    EXPECT_FALSE(ChooseTransferSyntax({ explicitLe }, EXS_MPEG2MainProfileAtMainLevel, chosen, problem));
    EXPECT_NE(std::string::npos, problem.find("cannot decode")) << problem;
  }

  // A deflated answer is read back before it is given.
  TEST(DeflatedCheck, OnlyAWholeStreamAfterTheMetaHeaderPasses)
  {
    const std::string deflated = ReadSampleDicom("image_dfl.dcm");
    ASSERT_TRUE(DeflatedDataSetIsWhole(deflated));
    EXPECT_FALSE(DeflatedDataSetIsWhole(deflated.substr(0, deflated.size() - 10)));
    // Raw deflate has no checksum: what is caught is a stream that breaks,
    // here a first block of the reserved type 3.
    const size_t metaLength = static_cast<unsigned char>(deflated[140]) |
                              static_cast<size_t>(static_cast<unsigned char>(deflated[141])) << 8;
    std::string damaged = deflated;
    // The group length element ends at 132 + 8 + 4 = 144, so adding metaLength gives the first
    // deflated byte. 07 is binary 111: the low bit marks a final block, the next two give type 3.
    damaged[144 + metaLength] = static_cast<char>(0x07);
    EXPECT_FALSE(DeflatedDataSetIsWhole(damaged));
    EXPECT_FALSE(DeflatedDataSetIsWhole(ReadSampleDicom("CT_small.dcm")));  // not deflated
    // Ends right before the group length value, so the end of the meta header cannot be worked
    // out.
    EXPECT_FALSE(DeflatedDataSetIsWhole(deflated.substr(0, 140)));
  }
}
