// Encapsulated PDF and CDA documents through the whole handler against the
// fake host: the document's bytes under the type asked for, or 400 with one
// error line.
#include "DicomFixtures.h"
#include "JpegFixture.h"
#include "SampleFiles.h"

#include <dcmtk/dcmdata/dcuid.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace
{
  // The class decides the document's type only when there is no MIME Type element: the cases
  // expect text/xml from an object of `pdfClass` that names that type.
  const char* const pdfClass = "1.2.840.10008.5.1.4.1.1.104.1";
  const char* const cdaClass = "1.2.840.10008.5.1.4.1.1.104.2";

  // A whole PDF of one page, of an odd length: the element carries a pad.
  const std::string pdf =
    "%PDF-1.4\n"
    "1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
    "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 72 72]>>endobj\n"
    "trailer<</Root 1 0 R>>\n"
    "%%EOF\n";

  // 101 bytes, also odd, so DCMTK pads it; with a space added it is even and gets no pad. The two
  // CDA padding cases rest on this.
  const std::string xml =
    "<?xml version=\"1.0\"?>\n<ClinicalDocument xmlns=\"urn:hl7-org:v3\"><title>Note</title></ClinicalDocument>";

  struct Document
  {
    const char* sopClass;
    const char* mimeType;     // null: no MIME Type element
    std::string value;        // the element's value, padded by DCMTK to an even length
    int64_t statedLength = -1;  // Encapsulated Document Length; -1: none
  };

  // Builds the whole DICOM file, not just the document's bytes.
  std::string Bytes(const Document& d)
  {
    return EncapsulatedDocumentFile(d.sopClass, d.mimeType, d.value, d.statedLength);
  }

  // Note the order of the parameters: the length comes first here but last in Cda.
  std::string Pdf(int64_t statedLength = -1, const std::string& value = pdf)
  {
    return Bytes(Document{ pdfClass, "application/pdf", value, statedLength });
  }

  std::string Cda(const char* mimeType, const std::string& value = xml, int64_t statedLength = -1)
  {
    return Bytes(Document{ cdaClass, mimeType, value, statedLength });
  }

  // Where the Encapsulated Document element's value starts in `bytes`
  // (explicit VR little endian: tag, "OB", two reserved bytes, length).
  size_t ValueStart(const std::string& bytes)
  {
    // The pattern holds NUL bytes, so its length of 8 is given explicitly. The value starts 12
    // bytes after the match begins: 4 of tag, 2 of VR, 2 reserved and 4 of length.
    const size_t header = bytes.find(std::string("\x42\x00\x11\x00OB\x00\x00", 8));
    return header == std::string::npos ? header : header + 12;
  }

  // The file cut inside the document's value: its element is longer than
  // the file that holds it.
  std::string CutInsideTheDocument()
  {
    // Keeps 40 bytes of the value while the length field still announces 192.
    const std::string whole = Pdf();
    return whole.substr(0, ValueStart(whole) + 40);
  }

  // The element's length field set to `length`.
  std::string DeclaredLength(uint32_t length)
  {
    std::string bytes = Pdf();
    // The length is the last 4 bytes before the value. Only this field changes, low byte first:
    // 0xFFFFFFF0 becomes F0 FF FF FF, and the value behind it keeps its real size.
    const size_t field = ValueStart(bytes) - 4;
    for (int i = 0; i < 4; i++)
    {
      bytes[field + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    }
    return bytes;
  }

  // An object without an Encapsulated Document element, for the refusals that say so.
  std::string Image()
  {
    return ReadSampleDicom("CT_small.dcm");
  }

  // An empty `error` marks a case that must succeed, not a filled `body`: EmptyPdf expects an
  // answer with an empty body.
  struct DocumentCase
  {
    // Becomes part of the GoogleTest name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::string dicom;
    const char* contentType;
    std::string body;   // the answer's bytes; with an empty `error`
    std::string error;  // the one error line, or its start when it ends in "..."
  };

  // GoogleTest finds this overload by the argument's namespace and prints the name for a failed
  // case instead of the struct's raw bytes.
  void PrintTo(const DocumentCase& c, std::ostream* os)
  {
    *os << c.name;
  }

  // With "..." as the reason, the result is only the start of the expected line; NotDicomAtAll
  // uses that to leave the reason open.
  std::string Refused(const std::string& type, const std::string& reason)
  {
    return "Cannot give this instance as " + type + ": " + reason;
  }

  // Fits only objects that hold `pdf` itself: its 191 bytes and the pad make the element 192 long,
  // so a stated length of 192 is still allowed and 193 is the first one refused.
  std::string PastTheElement(size_t stated)
  {
    return Refused("application/pdf", "its Encapsulated Document Length of " + std::to_string(stated) +
                                        " bytes is past its element of " + std::to_string(pdf.size() + 1) + " bytes");
  }

  // Adds the case parameter to JpegTest, which stays usable by itself for the TEST_F below.
  class EncapsulatedDocumentTest : public JpegTest, public testing::WithParamInterface<DocumentCase>
  {
  };

  TEST_P(EncapsulatedDocumentTest, AnswersTheDocumentOrRefusesWithOneLine)
  {
    const DocumentCase& c = GetParam();
    const WadoOutcome outcome = AskFor(c.dicom, c.contentType);
    // Emptiness is tested first because back() must not be called on an empty list.
    EXPECT_TRUE(host_.Gets().empty() || host_.Gets().back() != previewUri) << "the preview was fetched";
    if (c.error.empty())
    {
      EXPECT_EQ(0, outcome.result);
      EXPECT_TRUE(outcome.more.empty()) << testing::PrintToString(outcome.more);
      // An ASSERT, since the lines below read answers[0].
      ASSERT_EQ(1u, outcome.answers.size());
      EXPECT_EQ(c.contentType, outcome.answers[0].mimeType);
      // Sizes are compared on their own so that a failure shows both numbers, while the bytes are
      // compared as a plain truth value, which keeps binary data out of the test's output.
      EXPECT_EQ(c.body.size(), outcome.answers[0].body.size());
      EXPECT_TRUE(c.body == outcome.answers[0].body) << "the answer is not the document";
      return;
    }
    ExpectRefusedWithOneLine(outcome, c.error);
  }

  // The trailing bytes make 197 in all, padded to 198. With a stated length of 191 the answer must
  // be exactly `pdf`, so the length cuts more than a single pad byte.
  const std::string pdfPadded = pdf + std::string(5, '\0') + "\n";

  // Without a stated length, at most one trailing NUL goes, and only after a PDF's end marker: 194
  // bytes ending in two NULs give 193, while the 13 bytes without %%EOF come back as 14, pad
  // included. A stated length settles it instead: 192 keeps a final NUL that the other rule would
  // drop. The refusals cover a wrong type, no document, a length past the element and elements
  // that run past the file.
  INSTANTIATE_TEST_SUITE_P(
    Cases, EncapsulatedDocumentTest,
    testing::Values(
      DocumentCase{ "PdfPaddedWithoutLength", Pdf(), "application/pdf", pdf, "" },
      DocumentCase{ "PdfWithItsLength", Pdf(static_cast<int64_t>(pdf.size())), "application/pdf", pdf, "" },
      DocumentCase{ "PdfOfEvenLength", Pdf(-1, pdf + "\n"), "application/pdf", pdf + "\n", "" },
      DocumentCase{ "OnlyOneNulIsDropped", Pdf(-1, pdf + "\n" + std::string(2, '\0')), "application/pdf",
                    pdf + "\n" + std::string(1, '\0'), "" },
      DocumentCase{ "LengthCutsTrailingBytes", Pdf(static_cast<int64_t>(pdf.size()), pdfPadded), "application/pdf",
                    pdf, "" },
      DocumentCase{ "LengthKeepsANulOfTheDocument", Pdf(static_cast<int64_t>(pdf.size() + 1), pdf + std::string(1, '\0')),
                    "application/pdf", pdf + std::string(1, '\0'), "" },
      DocumentCase{ "NoEofKeepsThePad", Pdf(-1, "%PDF-1.4 cut!"), "application/pdf",
                    std::string("%PDF-1.4 cut!\0", 14), "" },
      DocumentCase{ "NulBeforeEofIsKept", Pdf(-1, std::string("%PDF\0%%EOF", 10)), "application/pdf",
                    std::string("%PDF\0%%EOF", 10), "" },
      DocumentCase{ "EmptyPdf", Pdf(-1, ""), "application/pdf", "", "" },
      DocumentCase{ "PdfByItsClassAlone", Bytes(Document{ pdfClass, nullptr, pdf }), "application/pdf", pdf, "" },
      DocumentCase{ "CdaPaddedWithNul", Cda("text/xml"), "text/xml", xml, "" },
      DocumentCase{ "CdaPaddedWithSpace", Cda("text/xml", xml + " "), "text/xml", xml, "" },
      DocumentCase{ "CdaWithItsLength", Cda("text/xml", xml, static_cast<int64_t>(xml.size())), "text/xml", xml, "" },
      DocumentCase{ "CdaByItsClassAlone", Cda(nullptr), "text/xml", xml, "" },
      DocumentCase{ "XmlByItsMimeTypeInAnotherClass", Bytes(Document{ pdfClass, "text/xml", xml }), "text/xml",
                    xml, "" },
      DocumentCase{ "PdfAsXml", Pdf(), "text/xml", "",
                    Refused("text/xml", "it holds an encapsulated document of type application/pdf") },
      DocumentCase{ "CdaAsPdf", Cda("text/xml"), "application/pdf", "",
                    Refused("application/pdf", "it holds an encapsulated document of type text/xml") },
      DocumentCase{ "StlAsPdf", Bytes(Document{ "1.2.840.10008.5.1.4.1.1.104.3", "model/stl", "solid x" }),
                    "application/pdf", "",
                    Refused("application/pdf", "it holds an encapsulated document of type model/stl") },
      DocumentCase{ "ImageAsPdf", Image(), "application/pdf", "",
                    Refused("application/pdf", "it holds no encapsulated document") },
      DocumentCase{ "ImageAsXml", Image(), "text/xml", "", Refused("text/xml", "it holds no encapsulated document") },
      DocumentCase{ "PdfAsPng", Pdf(), "image/png", "", "The instance has no pixel data to render" },
      DocumentCase{ "LengthPastTheElement", Pdf(static_cast<int64_t>(pdf.size() + 2)), "application/pdf", "",
                    PastTheElement(pdf.size() + 2) },
      DocumentCase{ "LengthOfFourGiB", Pdf(4294967295LL), "application/pdf", "", PastTheElement(4294967295u) },
      DocumentCase{ "ElementLongerThanTheFile", CutInsideTheDocument(), "application/pdf", "",
                    Refused("application/pdf", "an element's value runs past the end of the object") },
      DocumentCase{ "ElementDeclaresNearlyFourGiB", DeclaredLength(0xFFFFFFF0u), "application/pdf", "",
                    Refused("application/pdf", "an element's value runs past the end of the object") },
      DocumentCase{ "NotDicomAtAll", std::string(pdf), "application/pdf", "",
                    Refused("application/pdf", "...") }),
    [](const testing::TestParamInfo<DocumentCase>& info) { return std::string(info.param.name); });


  // The stored object stays what application/dicom gives, document or not.
  TEST_F(JpegTest, DocumentObjectsAsDicomAreTheStoredBytes)
  {
    for (const std::string& dicom : { Pdf(), Cda("text/xml") })
    {
      // The loop reuses one instance, so each round replaces its object and clears the recorded
      // calls before asking again.
      host_.SetDicom("i1", dicom);
      host_.ClearCalls();
      // These are the study, series and object UIDs that EncapsulatedDocumentFile writes.
      EXPECT_EQ(0, Run(WadoPairs("1", "1.1", "1.1.1", "application/dicom")));
      EXPECT_EQ(Prologue("1", "1.1", "1.1.1"), host_.Logs());
      const std::vector<Answer> answers = host_.Answers();
      ASSERT_EQ(1u, answers.size());
      EXPECT_EQ("application/dicom", answers[0].mimeType);
      // Here the whole file must come back, header and pad included, not the document taken out of
      // it.
      EXPECT_TRUE(answers[0].body == dicom);
    }
  }
}
