// Structured reports through the whole handler against the fake host:
// text/html and text/plain in UTF-8, values whole and escaped, no link out
// of the answer; every hostile or unfit object refused with one error line.
#include "DicomFixtures.h"
#include "JpegFixture.h"
#include "SampleFiles.h"

#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrul.h>
#include <dcmtk/dcmsr/dsrdoc.h>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace
{
  // Holds angle brackets, double quotes and an ampersand, which HTML has to escape. The same value
  // serves both forms: the HTML case expects it escaped in full, the plain text case expects it
  // unchanged.
  const std::string hostileText = "<script>alert(\"x\")</script> & more";
  // The words word0 to word399, each with a blank, then an end mark: 60 + 630 + 2400 + 16 = 3106
  // characters. The whole string is searched for, so a value shortened anywhere fails the case.
  const std::string longText = [] {
    std::string text;
    for (int i = 0; i < 400; i++)
    {
      text += "word" + std::to_string(i) + " ";
    }
    return text + "end-of-long-text";
  }();

  // A report with the given text values under one container, its patient
  // named `patient`, all in `characterSet`.
  std::string Report(DSRTypes::E_DocumentType type, const std::vector<std::string>& texts,
                     DSRTypes::E_CharacterSet characterSet = DSRTypes::CS_ASCII,
                     const std::string& patient = "Report^Test", bool withImage = false)
  {
    DSRDocument document(type);
    document.setSpecificCharacterSetType(characterSet);
    // OFFalse turns off DCMTK's check of the value, here and for the texts and the image reference
    // below. With the check on, an unfit value could be turned away and the case would run on a
    // report that lacks it.
    document.setPatientName(patient.c_str(), OFFalse);
    document.setPatientID("SR-1");
    DSRDocumentTree& tree = document.getTree();
    tree.addContentItem(DSRTypes::RT_isRoot, DSRTypes::VT_Container);
    tree.getCurrentContentItem().setConceptName(DSRCodedEntryValue("C1", "99TEST", "Test report"));
    // The first item goes below the root container and each later one beside the item before it,
    // so two texts and an image become 1.1, 1.2 and 1.3. With no texts, the image itself is the
    // one added below the root.
    DSRTypes::E_AddMode mode = DSRTypes::AM_belowCurrent;
    for (const std::string& text : texts)
    {
      tree.addContentItem(DSRTypes::RT_contains, DSRTypes::VT_Text, mode);
      tree.getCurrentContentItem().setConceptName(DSRCodedEntryValue("T1", "99TEST", "Finding"));
      tree.getCurrentContentItem().setStringValue(text.c_str(), OFFalse);
      mode = DSRTypes::AM_afterCurrent;
    }
    if (withImage)
    {
      tree.addContentItem(DSRTypes::RT_contains, DSRTypes::VT_Image, mode);
      tree.getCurrentContentItem().setImageReference(
        DSRImageReferenceValue(UID_CTImageStorage, "1.2.3.4"), OFFalse);
    }
    DcmFileFormat file;
    document.write(*file.getDataset());
    // Set after document.write(), which puts in the UIDs that DCMTK made; these fixed values
    // replace them.
    file.getDataset()->putAndInsertString(DCM_StudyInstanceUID, "1");
    file.getDataset()->putAndInsertString(DCM_SeriesInstanceUID, "1.1");
    file.getDataset()->putAndInsertString(DCM_SOPInstanceUID, "1.1.1");
    return ToBytes(file);
  }

  std::string Comprehensive(const std::vector<std::string>& texts)
  {
    return Report(DSRTypes::DT_ComprehensiveSR, texts);
  }

  // A report whose first text item has a child that refers by reference to
  // its own parent (1.1), and so to itself.
  std::string Looping()
  {
    DcmFileFormat file;
    FromBytes(file, Comprehensive({ "a loop" }));
    DcmItem* first = nullptr;
    file.getDataset()->findAndGetSequenceItem(DCM_ContentSequence, first, 0);
    DcmItem* child = nullptr;
    // Item number -2 appends a new item, and creates the sequence when the text item has none yet.
    first->findOrCreateSequenceItem(DCM_ContentSequence, child, -2);
    child->putAndInsertString(DCM_RelationshipType, "INFERRED FROM");
    DcmUnsignedLong* position = new DcmUnsignedLong(DCM_ReferencedContentItemIdentifier);
    // A path from the root: the first 1 is the root container, the second its first child, the
    // text item. Following the reference from the new child thus leads back to its own parent.
    const Uint32 positions[] = { 1, 1 };
    position->putUint32Array(positions, 2);
    // The item takes ownership of the element here, so nothing deletes it in this function.
    child->insert(position);
    return ToBytes(file);
  }

  // A report whose content tree nests `depth` containers deep: Content
  // Sequences of undefined length, each in the one item of the one above,
  // written byte by byte after a report with an empty tree (DCMTK itself
  // would recurse as deep to write or free them).
  std::string Deep(size_t depth)
  {
    std::string bytes = Report(DSRTypes::DT_ComprehensiveSR, {});
    // Little endian with explicit VR: tag (0040,A730), VR SQ, two reserved bytes, then FFFFFFFF
    // for an undefined length. The byte count is passed because the literal holds NUL bytes, where
    // a plain C string would end.
    const std::string opening("\x40\x00\x30\xA7SQ\x00\x00\xFF\xFF\xFF\xFF", 12);
    const std::string item("\xFE\xFF\x00\xE0\xFF\xFF\xFF\xFF", 8);
    // CONTAINER is padded with a blank to 10 bytes, the length 0A before it. The literal is split
    // because a hexadecimal escape takes in all hex digits that follow: unsplit, the C of CS would
    // join A0.
    const std::string valueType("\x40\x00\x40\xA0" "CS\x0A\x00" "CONTAINER ", 18);
    const std::string itemEnd("\xFE\xFF\x0D\xE0\x00\x00\x00\x00", 8);
    const std::string sequenceEnd("\xFE\xFF\xDD\xE0\x00\x00\x00\x00", 8);
    for (size_t i = 0; i < depth; i++)
    {
      bytes += opening + item + valueType;
    }
    // Undefined lengths need explicit ends, innermost first: each level closes its item, then the
    // sequence around it. A level takes 38 bytes to open and 16 to close, so 10000 levels add
    // 540000 bytes.
    for (size_t i = 0; i < depth; i++)
    {
      bytes += itemEnd + sequenceEnd;
    }
    return bytes;
  }

  // A report whose image reference has the given string as its instance UID. It is put into the
  // finished data set, where putAndInsertString does not check it against the form of a UID.
  std::string WithUid(const std::string& uid)
  {
    DcmFileFormat file;
    FromBytes(file, Report(DSRTypes::DT_ComprehensiveSR, { "x" }, DSRTypes::CS_ASCII, "A^B", true));
    DcmItem* image = nullptr;
    // Item 0 is the text "x"; item 1 is the image, which Report adds after the texts.
    file.getDataset()->findAndGetSequenceItem(DCM_ContentSequence, image, 1);
    DcmItem* reference = nullptr;
    image->findAndGetSequenceItem(DCM_ReferencedSOPSequence, reference, 0);
    reference->putAndInsertString(DCM_ReferencedSOPInstanceUID, uid.c_str());
    return ToBytes(file);
  }

  // The error field picks the path: when it is empty, the answer is held against present and
  // absent; otherwise those two are not looked at and only the refusal is checked.
  struct ReportCase
  {
    const char* name;
    // Made when the case runs, not when the cases are listed: DCMTK's
    // report constructor makes UIDs, whose host part may need a name lookup.
    std::function<std::string()> dicom;
    const char* contentType;
    std::vector<std::string> present;  // each in the answer, whole
    std::vector<std::string> absent;   // none in the answer
    std::string error;                 // the one error line (its start when it ends in "..."); empty: 200
  };

  // GoogleTest finds this through the argument's namespace. The suite below has no name generator,
  // so its tests are merely numbered and this name tells them apart.
  void PrintTo(const ReportCase& c, std::ostream* os)
  {
    *os << c.name;
  }

  std::string Refused(const std::string& type, const std::string& reason)
  {
    return "Cannot give this instance as " + type + ": " + reason;
  }

  // Searched for as plain substrings, so one in visible text fails too. DCMTK's HTML output names
  // dicom.cgi in its links to referenced objects.
  const std::vector<std::string> noOutsideLink{ "<script", "dicom.cgi", "http:", "https:", "<link", "src=" };

  class StructuredReportTest : public JpegTest, public testing::WithParamInterface<ReportCase>
  {
  };

  TEST_P(StructuredReportTest, AnswersTheReportOrRefusesWithOneLine)
  {
    const ReportCase& c = GetParam();
    const WadoOutcome outcome = AskFor(c.dicom(), c.contentType);
    if (c.error.empty())
    {
      EXPECT_EQ(0, outcome.result);
      EXPECT_TRUE(outcome.more.empty()) << testing::PrintToString(outcome.more);
      // Has to end the test on failure, as the lines below index the first answer.
      ASSERT_EQ(1u, outcome.answers.size());
      EXPECT_EQ(std::string(c.contentType) + "; charset=utf-8", outcome.answers[0].mimeType);
      const std::string& body = outcome.answers[0].body;
      for (const std::string& text : c.present)
      {
        EXPECT_NE(std::string::npos, body.find(text)) << "missing: " << text << "\n" << body;
      }
      for (const std::string& text : c.absent)
      {
        EXPECT_EQ(std::string::npos, body.find(text)) << "present: " << text << "\n" << body;
      }
      return;
    }
    ExpectRefusedWithOneLine(outcome, c.error);
  }

  // Takes the list by value, so the shared noOutsideLink stays as it is for the other cases.
  std::vector<std::string> With(std::vector<std::string> list, const std::vector<std::string>& more)
  {
    list.insert(list.end(), more.begin(), more.end());
    return list;
  }

  const std::string cyrillicPatient = "\xB8\xD2\xD0\xDD\xDE\xD2^\xB8\xD2\xD0\xDD";  // Иванов^Иван in ISO_IR 144
  // The family name alone, six letters of two bytes each, so the check does not depend on where
  // the given name is put.
  const std::string cyrillicUtf8 = "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2";

  INSTANTIATE_TEST_SUITE_P(
    Cases, StructuredReportTest,
    testing::Values(
      ReportCase{ "RealReportAsPlainText", [] { return ReadSampleDicom("reportsi.dcm"); }, "text/plain",
                  { "IHE Year 2 - Simple Image Report", "<contains TEXT:(,,\"Report Text\")=\"Enter text\">" },
                  { "..." }, "" },
      ReportCase{ "RealReportAsHtml", [] { return ReadSampleDicom("reportsi.dcm"); }, "text/html", { "<html", "</html>" },
                  noOutsideLink, "" },
      ReportCase{ "OtherRealReportAsHtml", [] { return ReadSampleDicom("test-SR.dcm"); }, "text/html", { "<html" }, noOutsideLink,
                  "" },
      ReportCase{ "HostileTextIsEscaped", [] { return Comprehensive({ hostileText }); }, "text/html",
                  { "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; more" }, noOutsideLink, "" },
      ReportCase{ "HostilePatientNameIsEscaped",
                  [] { return Report(DSRTypes::DT_ComprehensiveSR, { "x" }, DSRTypes::CS_ASCII, "<b onclick>Evil</b>^A"); },
                  "text/html", { "&lt;b onclick&gt;Evil&lt;/b&gt;" }, With(noOutsideLink, { "<b onclick" }), "" },
      ReportCase{ "PlainTextKeepsTheTextAsItIs", [] { return Comprehensive({ hostileText }); }, "text/plain", { hostileText }, {},
                  "" },
      ReportCase{ "LongTextIsWholeInPlainText", [] { return Comprehensive({ longText }); }, "text/plain", { longText }, {}, "" },
      ReportCase{ "LongTextIsWholeInHtml", [] { return Comprehensive({ longText }); }, "text/html", { longText }, noOutsideLink,
                  "" },
      ReportCase{ "ImageReferenceLinksNowhere",
                  [] { return Report(DSRTypes::DT_ComprehensiveSR, { "x" }, DSRTypes::CS_ASCII, "A^B", true); }, "text/html",
                  { "CT image" }, With(noOutsideLink, { "1.2.3.4" }), "" },
      ReportCase{ "KeyObjectSelection",
                  [] { return Report(DSRTypes::DT_KeyObjectSelectionDocument, {}, DSRTypes::CS_ASCII, "A^B", true); },
                  "text/html",
                  { "Key Object Selection" }, noOutsideLink, "" },
      ReportCase{ "BasicTextReport", [] { return Report(DSRTypes::DT_BasicTextSR, { "basic text 7" }); }, "text/plain",
                  { "basic text 7" }, {}, "" },
      ReportCase{ "Latin1IsUtf8",
                  [] { return Report(DSRTypes::DT_ComprehensiveSR, { "caf\xE9" }, DSRTypes::CS_Latin1, "M\xFCller^Hans"); },
                  "text/plain", { "M\xC3\xBCller", "caf\xC3\xA9" }, { "\xFC" }, "" },
#ifdef _WIN32
      ReportCase{ "CyrillicIsRefusedWithoutAConverter",
                  [] { return Report(DSRTypes::DT_ComprehensiveSR, { "x" }, DSRTypes::CS_Cyrillic, cyrillicPatient); },
                  "text/plain",
                  {}, {}, Refused("text/plain", "its character set ISO_IR 144 cannot be converted to UTF-8 on this platform") },
#else
      ReportCase{ "CyrillicIsUtf8",
                  [] { return Report(DSRTypes::DT_ComprehensiveSR, { "x" }, DSRTypes::CS_Cyrillic, cyrillicPatient); },
                  "text/html",
                  { cyrillicUtf8 }, noOutsideLink, "" },
#endif
      ReportCase{ "AnImageIsNoReport", [] { return ReadSampleDicom("CT_small.dcm"); }, "text/html", {}, {},
                  Refused("text/html", "it is not a structured report") },
      ReportCase{ "ADocumentIsNoReport", [] { return ReadSampleDicom("CT_small.dcm"); }, "text/plain", {}, {},
                  Refused("text/plain", "it is not a structured report") },
      ReportCase{ "SelfReference", [] { return Looping(); }, "text/html", {}, {},
                  Refused("text/html", "its content tree refers back to itself by reference") },
      ReportCase{ "TenThousandDeep", [] { return Deep(10000); }, "text/plain", {}, {}, Refused("text/plain", "its sequences are nested more than 64 levels deep") },
      ReportCase{ "LengthPastTheEnd", [] { return Comprehensive({ longText }).substr(0, 1500); }, "text/plain", {}, {},
                  Refused("text/plain", "an element's value runs past the end of the object") },
      ReportCase{ "MarkupInAUid", [] { return WithUid("1.2\"><script>x</script>"); }, "text/html", {}, {},
                  Refused("text/html", "its ReferencedSOPInstanceUID is not a UID") }));

}
