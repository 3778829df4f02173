/*
 * Exercises de-identification at two levels: the UID derivation and the rule table are called
 * directly, and the rest goes through a whole WADO request with anonymize=yes. Request tests load
 * an object into the fake host, clear its recorded calls, run the query, then either parse the
 * answer with DCMTK or compare the recorded logs with the expected refusal. That order matters,
 * because host_ holds both the stored object and the calls the assertions read. The objects built
 * here reuse a few short UIDs whose derived forms are written out as constants, so nested
 * references can be checked against the object's own new identifiers.
 */
#include "DicomFixtures.h"
#include "JpegFixture.h"
#include "SampleFiles.h"
#include "ScratchDirectory.h"

#include "Dataset/ConfidentialityProfile.h"
#include "Dataset/DerivedUid.h"

#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{
  // Python's uuid.uuid5 in the plugin's namespace, written as 2.25 decimals.
  struct UidVector
  {
    const char* original;
    const char* derived;
  };

  const UidVector uidVectors[] = {
    { "1.2.840.113619.2.1.1.322987881.621.736170080.681", "2.25.322205277111416293247949242874311201552" },
    { "1.2.3.4", "2.25.320219729565675501371192463859487830548" },
    { "1.2", "2.25.220249627227163536132471008803695403" },  // a UUID of fewer digits
    { "1.2.3", "2.25.86922699378328348368995767014432538804" },
    { "1.2.9.9", "2.25.152355089577303503667832184859385750603" },
    { "", "2.25.245262952661412374089804761649420566216" },
  };

  // The expected strings are literals and not a second run of the same code, so a different
  // namespace, hash or number conversion shows up as a mismatch. Such a change would also break
  // the link between objects de-identified before and after it.
  TEST(DerivedUid, MatchesAnIndependentVersion5Uuid)
  {
    for (const UidVector& v : uidVectors)
    {
      EXPECT_EQ(v.derived, DerivedUid(v.original)) << v.original;
    }
  }


  TEST(ConfidentialityProfile, TableIsSortedWithoutRepeats)
  {
    size_t count = 0;
    const ProfileRule* rules = ProfileRules(count);
    // Both loops would pass without checking anything on an empty table, so a plausible size is
    // demanded first.
    ASSERT_GT(count, 300u);
    for (size_t i = 1; i < count; i++)
    {
      // Group and element are packed into one number in tag order, so (0010,0020) becomes
      // 0x00100020. The group is widened before the shift because a 16-bit value would be promoted
      // to int, and a group of 0x8000 or above would then shift into its sign bit.
      const uint32_t before = uint32_t(rules[i - 1].group) << 16 | rules[i - 1].element;
      const uint32_t after = uint32_t(rules[i].group) << 16 | rules[i].element;
      // The comparison is strict, so a repeated tag fails just as a misplaced one does.
      EXPECT_LT(before, after) << "row " << i;
    }
    // Looks each row up through the public function, the first and last included. This also
    // catches a general rule for a group overriding a row that says something else.
    for (size_t i = 0; i < count; i++)
    {
      EXPECT_EQ(rules[i].action, ProfileActionFor(rules[i].group, rules[i].element)) << "row " << i;
    }
  }

  // Private groups are the odd ones, such as 0009 and 7FE1. Curves and overlays have even numbers
  // starting with 50 and 60, so they need a rule of their own. The kept tags include near misses:
  // 7FE0 lies next to 7FE1, and 5200 is close to the curve groups but holds the functional groups
  // of multi-frame objects.
  TEST(ConfidentialityProfile, PrivateCurveAndOverlayGroupsGoAndOthersStay)
  {
    EXPECT_EQ(ProfileAction::Remove, ProfileActionFor(0x0009, 0x0010));
    EXPECT_EQ(ProfileAction::Remove, ProfileActionFor(0x7FE1, 0x1010));
    EXPECT_EQ(ProfileAction::Remove, ProfileActionFor(0x5002, 0x3000));
    EXPECT_EQ(ProfileAction::Remove, ProfileActionFor(0x6000, 0x4000));
    EXPECT_EQ(ProfileAction::Remove, ProfileActionFor(0x601E, 0x3000));
    EXPECT_EQ(ProfileAction::Keep, ProfileActionFor(0x0008, 0x0060));  // Modality
    EXPECT_EQ(ProfileAction::Keep, ProfileActionFor(0x0008, 0x0016));  // SOP Class UID
    EXPECT_EQ(ProfileAction::Keep, ProfileActionFor(0x7FE0, 0x0010));  // Pixel Data
    EXPECT_EQ(ProfileAction::Keep, ProfileActionFor(0x5200, 0x9229));  // Shared Functional Groups
  }


  // The anonymize value is passed through unchanged so that tests can also send values the plugin
  // must refuse. The three identifiers are those the expected log prologue is built from; they
  // need not match the UIDs inside the stored object.
  Query::Pairs Asking(const std::string& contentType, const std::string& anonymize)
  {
    Query::Pairs pairs = WadoPairs("1", "1.1", "1.1.1");
    pairs.push_back({ "contentType", contentType });
    pairs.push_back({ "anonymize", anonymize });
    return pairs;
  }


  // These four must equal the matching rows of uidVectors. They are what the original identifiers
  // turn into wherever they occur, at the top of the object or inside sequences.
  const std::string newInstance = "2.25.320219729565675501371192463859487830548";  // of 1.2.3.4
  const std::string newStudy = "2.25.220249627227163536132471008803695403";        // of 1.2
  const std::string newSeries = "2.25.86922699378328348368995767014432538804";     // of 1.2.3
  const std::string newFrame = "2.25.152355089577303503667832184859385750603";     // of 1.2.9.9

  // Returns void because ASSERT_TRUE needs that. A failure marks the test as failed and leaves
  // this helper, but the caller carries on.
  void Put(DcmItem& item, const DcmTagKey& tag, const char* value)
  {
    ASSERT_TRUE(item.putAndInsertString(tag, value).good()) << DcmTag(tag).getTagName();
  }

  // Private tags and retired groups, which the dictionary does not know.
  void PutLong(DcmItem& item, const DcmTagKey& tag, const char* value)
  {
    // The VR is given by hand, as DCMTK cannot look up one for text under a tag its dictionary
    // lacks.
    ASSERT_TRUE(item.putAndInsertString(DcmTag(tag, EVR_LO), value).good()) << tag.toString();
  }

  // Appends an item and returns it for filling. The parent owns it, so the reference is good only
  // as long as the parent and the sequence exist.
  DcmItem& NewItem(DcmItem& parent, const DcmTagKey& sequence)
  {
    DcmItem* item = nullptr;
    // The item number -2 asks DCMTK to append a new item, creating the sequence first if needed.
    // EXPECT is used because ASSERT cannot appear in a function that returns a value.
    EXPECT_TRUE(parent.findOrCreateSequenceItem(sequence, item, -2).good());
    return *item;
  }

  // Identified everywhere: at the top, in a sequence the profile removes,
  // one it keeps and one it dummies, down to a depth of four.
  std::string IdentifiedObject()
  {
    std::unique_ptr<DcmFileFormat> file = GreyObject(2, 2, 1, { 0, 1, 2, 3 });
    DcmDataset& top = *file->getDataset();
    Put(top, DCM_PatientName, "Doe^Jane");
    Put(top, DCM_PatientID, "P-1234");
    Put(top, DCM_PatientBirthDate, "19700101");
    Put(top, DCM_PatientSex, "F");
    Put(top, DCM_RETIRED_OtherPatientIDs, "X-99");
    Put(top, DCM_PatientAddress, "1 Main Street");
    Put(top, DCM_PatientAge, "054Y");
    Put(top, DCM_AccessionNumber, "ACC42");
    Put(top, DCM_StudyID, "S7");
    Put(top, DCM_StudyDate, "20240102");
    Put(top, DCM_ContentDate, "20240102");
    Put(top, DCM_InstitutionName, "General Hospital");
    Put(top, DCM_ReferringPhysicianName, "House^Greg");
    Put(top, DCM_StationName, "CT01");
    Put(top, DCM_DeviceSerialNumber, "SN-555");
    Put(top, DCM_SeriesDescription, "Head of Jane Doe");
    Put(top, DCM_ImageComments, "call 555-1234");
    Put(top, DCM_ClinicalTrialSponsorName, "Sponsor Inc");
    Put(top, DCM_FrameOfReferenceUID, "1.2.9.9");
    Put(top, DCM_Manufacturer, "ACME");
    // A Secondary Capture is answered only when it says its pixels are clean.
    Put(top, DCM_BurnedInAnnotation, "NO");
    // A private creator at (0009,0010) reserves the elements (0009,1000) to (0009,10FF) for its
    // owner. Both the creator and a value in its block are stored, since each has to go.
    PutLong(top, DcmTagKey(0x0009, 0x0010), "ACME PRIVATE");
    PutLong(top, DcmTagKey(0x0009, 0x1001), "secret");
    PutLong(top, DcmTagKey(0x6000, 0x4000), "overlay of Jane");
    // A number next to the overlay's text comment, to show that removal covers the group and not
    // just elements that hold free text.
    EXPECT_TRUE(top.putAndInsertUint16(DcmTagKey(0x6000, 0x0010), 2).good());

    // This sequence is expected to disappear whole, so its content is only there to give it an
    // item.
    DcmItem& request = NewItem(top, DCM_RequestAttributesSequence);
    Put(request, DCM_RequestedProcedureID, "RP1");

    // This sequence must stay, with its contents replaced by dummy values: the name becomes
    // Anonymized and the time 19000101000000.
    DcmItem& verifier = NewItem(top, DCM_VerifyingObserverSequence);
    Put(verifier, DCM_VerifyingObserverName, "Smith^Ann");
    Put(verifier, DCM_VerificationDateTime, "20240102101010");
    DcmItem& person = NewItem(top, DCM_PersonIdentificationCodeSequence);
    // Code Value is kept elsewhere, but inside a dummied sequence it may identify a person, so
    // EMP-77 is expected to become ANONYMIZED. Compare the purpose code below, which keeps its
    // 121311.
    Put(person, DCM_CodeValue, "EMP-77");
    Put(person, DCM_PersonName, "Smith^Ann");
    Put(person, DCM_InstitutionName, "General Hospital");

    // Depth 1, 2, 3 and 4: series, instance, purpose, and a code inside it.
    DcmItem& series = NewItem(top, DCM_ReferencedSeriesSequence);
    // The same UID as the object's own series. After de-identification both must be newSeries, or
    // the reference would no longer point at its target.
    Put(series, DCM_SeriesInstanceUID, "1.2.3");
    Put(series, DCM_SeriesDescription, "nested description");
    DcmItem& instance = NewItem(series, DCM_ReferencedInstanceSequence);
    Put(instance, DCM_ReferencedSOPClassUID, UID_SecondaryCaptureImageStorage);
    // Refers to this very object, so the derived value must equal the new SOP Instance UID.
    Put(instance, DCM_ReferencedSOPInstanceUID, "1.2.3.4");
    DcmItem& purpose = NewItem(instance, DCM_PurposeOfReferenceCodeSequence);
    Put(purpose, DCM_CodeValue, "121311");
    Put(purpose, DCM_PatientName, "Doe^Jane");
    Put(purpose, DCM_InstitutionName, "General Hospital");
    // A private block at depth three, in another odd group than the one at the top, shows that
    // private tags are removed inside kept sequences as well.
    PutLong(purpose, DcmTagKey(0x0011, 0x0010), "DEEP PRIVATE");
    PutLong(purpose, DcmTagKey(0x0011, 0x1001), "deep secret");
    DcmItem& deepest = NewItem(purpose, DCM_ConceptCodeSequence);
    // The study's own UID again, now at depth four, next to a name attribute that must be removed
    // at the same level.
    Put(deepest, DCM_StudyInstanceUID, "1.2");
    Put(deepest, DCM_OtherPatientNames, "Roe^Jane");
    return ToBytes(*file);
  }

  // Absent and Empty are kept apart on purpose: DICOM requires some attributes, such as Patient's
  // Name, to be present even when they have no value, so removing them would make the object
  // invalid.
  enum class Expect
  {
    Absent,
    Empty,
    Equal  // to `value`
  };

  // One attribute to look up in the de-identified object and the state it must be in.
  struct AttributeCase
  {
    const char* name;
    std::vector<DcmTagKey> path;  // the first item of each sequence, in turn
    DcmTagKey tag;
    Expect expect;
    // Read only for Equal; the other two outcomes leave it empty. Several values are written as
    // one string with backslashes between them.
    std::string value;
  };

  // GoogleTest finds this by the type of its argument, so it must stay in the same namespace as
  // the struct. Without it a failing case would be printed as raw bytes.
  void PrintTo(const AttributeCase& c, std::ostream* os)
  {
    *os << c.name;
  }

  // Parses a complete DICOM file held in memory. A failed read is reported but the partly filled
  // file is still returned, so the caller's own checks run too.
  std::unique_ptr<DcmFileFormat> Read(const std::string& bytes)
  {
    std::unique_ptr<DcmFileFormat> file(new DcmFileFormat);
    DcmInputBufferStream stream;
    // The stream only points at the string's bytes and does not own them, so the string has to
    // outlive the read.
    stream.setBuffer(bytes.data(), static_cast<offile_off_t>(bytes.size()));
    // Tells the parser that no more data will follow. Without it DCMTK would treat the end of the
    // buffer as a pause and wait for another piece.
    stream.setEos();
    // DCMTK keeps its transfer state between calls to read, so transferInit has to come before it
    // and transferEnd after it.
    file->transferInit();
    // With the syntax given as unknown, the parser takes it from the meta header, so the same
    // helper reads each of the syntaxes tested here.
    const OFCondition read = file->read(stream, EXS_Unknown, EGL_noChange, DCM_MaxReadLength);
    file->transferEnd();
    EXPECT_TRUE(read.good()) << read.text();
    return file;
  }

  // The test's own copy of a Secondary Capture, saying its pixels are clean,
  // saved by DCMTK in the syntax its meta header names (deflated included).
  std::string SayingNotBurnedIn(const std::string& bytes)
  {
    std::unique_ptr<DcmFileFormat> file = Read(bytes);
    // Inserts the attribute or replaces the value it had; nothing else in the dataset is set.
    Put(*file->getDataset(), DCM_BurnedInAnnotation, "NO");
    OFString uid;
    EXPECT_TRUE(file->getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, uid).good());
    // Saving in the syntax the sample came in avoids a conversion, which would change the pixel
    // data the tests compare later.
    const E_TransferSyntax syntax = DcmXfer(uid.c_str()).getXfer();
    EXPECT_NE(EXS_Unknown, syntax) << uid;
    ScratchDirectory scratch;
    const std::string path = scratch.Path() + "/copy.dcm";
    const OFCondition saved = file->saveFile(path.c_str(), syntax);
    EXPECT_TRUE(saved.good()) << saved.text();
    std::ifstream stream(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string copy((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    OFString copied;
    // Reads the copy back to prove that the syntax survived. Otherwise the sample tests could pass
    // while exercising another syntax than the one the sample was chosen for.
    EXPECT_TRUE(Read(copy)->getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, copied).good());
    EXPECT_EQ(uid, copied);
    return copy;
  }


  class DeidentifierTest : public JpegTest
  {
  protected:
    // Stores the object, asks for it with anonymize=yes and returns the DICOM bytes of the answer.
    std::string Anonymized(const std::string& dicom, const std::string& contentType = "application/dicom")
    {
      host_.SetDicom("i1", dicom);
      // Drops what earlier runs recorded, so a test can call this more than once and DicomAnswer
      // sees only the newest run.
      host_.ClearCalls();
      return DicomAnswer(Run(Asking(contentType, "yes")));
    }
  };


  class DeidentifiedAttributeTest : public DeidentifierTest, public testing::WithParamInterface<AttributeCase>
  {
  };

  // Each case builds and de-identifies the whole object again, so the cases do not depend on each
  // other or on their order.
  TEST_P(DeidentifiedAttributeTest, IsAsTheProfileSays)
  {
    const AttributeCase& c = GetParam();
    std::unique_ptr<DcmFileFormat> file = Read(Anonymized(IdentifiedObject()));
    DcmItem* item = file->getDataset();
    // Walks down one sequence at a time. For Depth3Name it goes from the dataset to the series
    // item, then the instance item, then the purpose item, and looks for the name there.
    for (const DcmTagKey& sequence : c.path)
    {
      DcmItem* inner = nullptr;
      // Has to stop the test: if a sequence on the way were lost, an Absent case below it would
      // otherwise pass for the wrong reason.
      ASSERT_TRUE(item->findAndGetSequenceItem(sequence, inner, 0).good()) << DcmTag(sequence).getTagName();
      item = inner;
    }
    DcmElement* element = nullptr;
    // Searches this level only and not the sequences inside it. That is why Verification DateTime
    // counts as absent at the top although the verifier's item has one.
    const bool found = item->findAndGetElement(c.tag, element).good();
    switch (c.expect)
    {
      case Expect::Absent:
        EXPECT_FALSE(found);
        break;
      case Expect::Empty:
        // The element must exist and have no bytes; a missing element is a failure here.
        ASSERT_TRUE(found);
        EXPECT_EQ(0u, element->getLength());
        break;
      case Expect::Equal:
      {
        ASSERT_TRUE(found);
        OFString value;
        // Joins multiple values with backslashes and turns numbers into text, so the three-part
        // De-identification Method and the Rows value 2 can both be compared as strings.
        element->getOFStringArray(value);
        EXPECT_EQ(c.value, value.c_str());
        break;
      }
    }
  }

  // Short names for the sequences on the way down, so that a path in the table reads as the
  // nesting it follows.
  const DcmTagKey series = DCM_ReferencedSeriesSequence;
  const DcmTagKey instance = DCM_ReferencedInstanceSequence;
  const DcmTagKey purpose = DCM_PurposeOfReferenceCodeSequence;
  const DcmTagKey concept = DCM_ConceptCodeSequence;

  // The result can depend on where a tag sits. Patient's Name is emptied both at the top and at
  // depth three, while Institution Name is removed in both. Code Value is kept under the purpose
  // sequence but dummied under the person identification sequence. The lambda turns each case's
  // name into part of the test's name, so names must be unique and hold only letters, digits and
  // underscores.
  INSTANTIATE_TEST_SUITE_P(
    Attributes, DeidentifiedAttributeTest,
    testing::Values(
      AttributeCase{ "PatientName", {}, DCM_PatientName, Expect::Empty, "" },
      AttributeCase{ "PatientID", {}, DCM_PatientID, Expect::Empty, "" },
      AttributeCase{ "BirthDate", {}, DCM_PatientBirthDate, Expect::Empty, "" },
      AttributeCase{ "Sex", {}, DCM_PatientSex, Expect::Empty, "" },
      AttributeCase{ "OtherPatientIDs", {}, DCM_RETIRED_OtherPatientIDs, Expect::Absent, "" },
      AttributeCase{ "Address", {}, DCM_PatientAddress, Expect::Absent, "" },
      AttributeCase{ "Age", {}, DCM_PatientAge, Expect::Absent, "" },
      AttributeCase{ "AccessionNumber", {}, DCM_AccessionNumber, Expect::Empty, "" },
      AttributeCase{ "StudyID", {}, DCM_StudyID, Expect::Empty, "" },
      AttributeCase{ "StudyDate", {}, DCM_StudyDate, Expect::Empty, "" },
      AttributeCase{ "ContentDate", {}, DCM_ContentDate, Expect::Empty, "" },
      AttributeCase{ "Institution", {}, DCM_InstitutionName, Expect::Absent, "" },
      AttributeCase{ "ReferringPhysician", {}, DCM_ReferringPhysicianName, Expect::Empty, "" },
      AttributeCase{ "Station", {}, DCM_StationName, Expect::Absent, "" },
      AttributeCase{ "DeviceSerial", {}, DCM_DeviceSerialNumber, Expect::Absent, "" },
      AttributeCase{ "SeriesDescription", {}, DCM_SeriesDescription, Expect::Absent, "" },
      AttributeCase{ "ImageComments", {}, DCM_ImageComments, Expect::Absent, "" },
      AttributeCase{ "SponsorIsDummied", {}, DCM_ClinicalTrialSponsorName, Expect::Equal, "ANONYMIZED" },
      AttributeCase{ "ModalityKept", {}, DCM_Modality, Expect::Equal, "OT" },
      AttributeCase{ "ManufacturerKept", {}, DCM_Manufacturer, Expect::Equal, "ACME" },
      AttributeCase{ "SopClassKept", {}, DCM_SOPClassUID, Expect::Equal, UID_SecondaryCaptureImageStorage },
      AttributeCase{ "RowsKept", {}, DCM_Rows, Expect::Equal, "2" },
      AttributeCase{ "PrivateCreator", {}, DcmTagKey(0x0009, 0x0010), Expect::Absent, "" },
      AttributeCase{ "PrivateValue", {}, DcmTagKey(0x0009, 0x1001), Expect::Absent, "" },
      AttributeCase{ "OverlayComments", {}, DcmTagKey(0x6000, 0x4000), Expect::Absent, "" },
      AttributeCase{ "OverlayRows", {}, DcmTagKey(0x6000, 0x0010), Expect::Absent, "" },
      AttributeCase{ "RequestAttributes", {}, DCM_RequestAttributesSequence, Expect::Absent, "" },
      AttributeCase{ "VerifierName", { DCM_VerifyingObserverSequence }, DCM_VerifyingObserverName, Expect::Equal,
                     "Anonymized" },
      AttributeCase{ "VerificationDateTime", {}, DCM_VerificationDateTime, Expect::Absent, "" },
      AttributeCase{ "VerificationDateTimeInSequence", { DCM_VerifyingObserverSequence }, DCM_VerificationDateTime,
                     Expect::Equal, "19000101000000" },
      AttributeCase{ "KeptValueInADummiedSequence", { DCM_PersonIdentificationCodeSequence }, DCM_CodeValue,
                     Expect::Equal, "ANONYMIZED" },
      AttributeCase{ "DummyInADummiedSequence", { DCM_PersonIdentificationCodeSequence }, DCM_PersonName,
                     Expect::Equal, "Anonymized" },
      AttributeCase{ "RemovedInADummiedSequence", { DCM_PersonIdentificationCodeSequence }, DCM_InstitutionName,
                     Expect::Absent, "" },
      AttributeCase{ "Identity", {}, DCM_PatientIdentityRemoved, Expect::Equal, "YES" },
      AttributeCase{ "Method", {}, DCM_DeidentificationMethod, Expect::Equal,
                     "Basic Application Confidentiality Profile\\DICOM PS3.15 Table E.1-1 as of the 2023 "
                     "editions\\without Clean Pixel Data" },
      AttributeCase{ "MethodCode", { DCM_DeidentificationMethodCodeSequence }, DCM_CodeValue, Expect::Equal, "113100" },
      AttributeCase{ "MethodScheme", { DCM_DeidentificationMethodCodeSequence }, DCM_CodingSchemeDesignator,
                     Expect::Equal, "DCM" },
      AttributeCase{ "MethodMeaning", { DCM_DeidentificationMethodCodeSequence }, DCM_CodeMeaning, Expect::Equal,
                     "Basic Application Confidentiality Profile" },
      AttributeCase{ "SopInstance", {}, DCM_SOPInstanceUID, Expect::Equal, newInstance },
      AttributeCase{ "Study", {}, DCM_StudyInstanceUID, Expect::Equal, newStudy },
      AttributeCase{ "Series", {}, DCM_SeriesInstanceUID, Expect::Equal, newSeries },
      AttributeCase{ "FrameOfReference", {}, DCM_FrameOfReferenceUID, Expect::Equal, newFrame },
      AttributeCase{ "Depth1Series", { series }, DCM_SeriesInstanceUID, Expect::Equal, newSeries },
      AttributeCase{ "Depth1Description", { series }, DCM_SeriesDescription, Expect::Absent, "" },
      AttributeCase{ "Depth2Reference", { series, instance }, DCM_ReferencedSOPInstanceUID, Expect::Equal, newInstance },
      AttributeCase{ "Depth2ClassKept", { series, instance }, DCM_ReferencedSOPClassUID, Expect::Equal,
                     UID_SecondaryCaptureImageStorage },
      AttributeCase{ "Depth3CodeKept", { series, instance, purpose }, DCM_CodeValue, Expect::Equal, "121311" },
      AttributeCase{ "Depth3Name", { series, instance, purpose }, DCM_PatientName, Expect::Empty, "" },
      AttributeCase{ "Depth3Institution", { series, instance, purpose }, DCM_InstitutionName, Expect::Absent, "" },
      AttributeCase{ "Depth3PrivateCreator", { series, instance, purpose }, DcmTagKey(0x0011, 0x0010), Expect::Absent, "" },
      AttributeCase{ "Depth3Private", { series, instance, purpose }, DcmTagKey(0x0011, 0x1001), Expect::Absent, "" },
      AttributeCase{ "Depth4Study", { series, instance, purpose, concept }, DCM_StudyInstanceUID, Expect::Equal,
                     newStudy },
      AttributeCase{ "Depth4OtherNames", { series, instance, purpose, concept }, DCM_OtherPatientNames,
                     Expect::Absent, "" }),
    [](const testing::TestParamInfo<AttributeCase>& info) { return std::string(info.param.name); });


  // The meta header repeats the SOP Instance UID outside the dataset, so replacing it in the
  // dataset alone would leave the original readable and the two parts in disagreement.
  TEST_F(DeidentifierTest, TheMetaHeaderNamesTheNewInstanceAndTheStoredSyntax)
  {
    std::unique_ptr<DcmFileFormat> file = Read(Anonymized(IdentifiedObject()));
    OFString value;
    ASSERT_TRUE(file->getMetaInfo()->findAndGetOFString(DCM_MediaStorageSOPInstanceUID, value).good());
    EXPECT_EQ(newInstance, value.c_str());
    ASSERT_TRUE(file->getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, value).good());
    EXPECT_EQ(UID_LittleEndianExplicitTransferSyntax, value);
  }

  // Dummies and derived UIDs may not depend on chance or the clock, so that two requests for one
  // instance give the same object.
  TEST_F(DeidentifierTest, TheSameObjectGivesTheSameBytes)
  {
    const std::string first = Anonymized(IdentifiedObject());
    // Two empty answers would also be equal, so the first is checked for content.
    EXPECT_FALSE(first.empty());
    EXPECT_TRUE(first == Anonymized(IdentifiedObject()));
  }

  // The pixel data's value: its bytes, or each fragment of encapsulated data.
  std::string PixelBytes(DcmFileFormat& file)
  {
    DcmElement* element = nullptr;
    if (file.getDataset()->findAndGetElement(DCM_PixelData, element).bad())
    {
      // Empty stands for no pixel data, which is why callers check for a non-empty result before
      // they compare two of them.
      return std::string();
    }
    DcmPixelData& pixels = static_cast<DcmPixelData&>(*element);
    DcmPixelSequence* sequence = nullptr;
    const DcmRepresentationParameter* parameter = nullptr;
    E_TransferSyntax syntax = EXS_Unknown;
    // The original representation is the one the file was read in, so compressed data is compared
    // as stored and not after decoding.
    pixels.getOriginalRepresentationKey(syntax, parameter);
    if (DcmXfer(syntax).isEncapsulated() && pixels.getEncapsulatedRepresentation(syntax, parameter, sequence).good())
    {
      std::string bytes;
      // Item 0 of an encapsulated sequence is the offset table, so a change there is noticed as
      // well as one in the fragments.
      for (unsigned long i = 0; i < sequence->card(); i++)
      {
        DcmPixelItem* item = nullptr;
        Uint8* data = nullptr;
        if (sequence->getItem(item, i).good() && item->getUint8Array(data).good() && data != nullptr)
        {
          bytes.append(reinterpret_cast<const char*>(data), item->getLength());
        }
        // Marks the end of each item, so a different split of the same bytes does not compare
        // equal: ab and c give ab|c|, while a and bc give a|bc|. An empty item still adds its
        // mark.
        bytes += '|';
      }
      return bytes;
    }
    Uint8* data = nullptr;
    if (pixels.getUint8Array(data).bad() || data == nullptr)
    {
      return std::string();
    }
    return std::string(reinterpret_cast<const char*>(data), pixels.getLength());
  }

  std::string PixelBytes(const std::string& bytes)
  {
    // The parsed file is a temporary that lives until the end of this statement, and the result is
    // a copy of the bytes, so nothing points into the file afterwards.
    return PixelBytes(*Read(bytes));
  }

  // Identity is removed from the dataset while the compressed fragments and the RLE syntax pass
  // through untouched, so no decoding and encoding takes place that could alter the image.
  TEST_F(DeidentifierTest, EncapsulatedPixelsStayAsStored)
  {
    std::unique_ptr<DcmFileFormat> image = GreyObject(4, 2, 1, { 0, 1, 2, 3, 4, 5, 6, 7 });
    Put(*image->getDataset(), DCM_PatientName, "Doe^Jane");
    Put(*image->getDataset(), DCM_BurnedInAnnotation, "NO");
    const std::string stored = ToRleBytes(*image);
    const std::string answer = Anonymized(stored);
    // Without this, a failure to extract pixels from both objects would look like a match.
    ASSERT_FALSE(PixelBytes(stored).empty());
    EXPECT_TRUE(PixelBytes(stored) == PixelBytes(answer));
    std::unique_ptr<DcmFileFormat> file = Read(answer);
    OFString value;
    ASSERT_TRUE(file->getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, value).good());
    EXPECT_EQ(UID_RLELosslessTransferSyntax, value);
    ASSERT_TRUE(file->getDataset()->findAndGetOFString(DCM_PatientName, value).good());
    EXPECT_TRUE(value.empty());
  }

  TEST_F(DeidentifierTest, ARealSampleLosesItsIdentity)
  {
    const std::string stored = ReadSampleDicom("CT_small.dcm");
    std::unique_ptr<DcmFileFormat> before = Read(stored);
    std::unique_ptr<DcmFileFormat> after = Read(Anonymized(stored));
    OFString name, original, derived;
    ASSERT_TRUE(before->getDataset()->findAndGetOFString(DCM_PatientName, name).good());
    // The sample must carry a name to begin with, or finding it empty afterwards would prove
    // nothing.
    ASSERT_FALSE(name.empty());
    EXPECT_TRUE(after->getDataset()->findAndGetOFString(DCM_PatientName, name).good());
    EXPECT_TRUE(name.empty());
    ASSERT_TRUE(before->getDataset()->findAndGetOFString(DCM_SOPInstanceUID, original).good());
    ASSERT_TRUE(after->getDataset()->findAndGetOFString(DCM_SOPInstanceUID, derived).good());
    EXPECT_EQ(DerivedUid(original.c_str()), derived.c_str());
    // Covers the top level of the dataset. A group with its lowest bit set is odd and therefore
    // private: 0x0009 & 1 is 1, 0x0010 & 1 is 0.
    for (unsigned long i = 0; i < after->getDataset()->card(); i++)
    {
      EXPECT_EQ(0, after->getDataset()->getElement(i)->getTag().getGroup() & 1);
    }
  }


  // Real files nobody here wrote, in several syntaxes: each comes back in
  // its own, its pixels as stored.
  class DeidentifiedSampleTest : public DeidentifierTest, public testing::WithParamInterface<const char*>
  {
  };

  // Secondary Captures whose copy here says Burned In Annotation NO.
  const std::string notBurnedIn[] = { "JPEG2000.dcm", "image_dfl.dcm" };

  TEST_P(DeidentifiedSampleTest, KeepsTheStoredSyntaxAndPixels)
  {
    std::string stored = ReadSampleDicom(GetParam());
    // Only the listed samples are altered; the others go in exactly as they are on disk. The
    // altered copy then serves as the stored object in the comparisons below.
    if (std::find(std::begin(notBurnedIn), std::end(notBurnedIn), GetParam()) != std::end(notBurnedIn))
    {
      stored = SayingNotBurnedIn(stored);
    }
    const std::string answer = Anonymized(stored);
    std::unique_ptr<DcmFileFormat> before = Read(stored);
    std::unique_ptr<DcmFileFormat> after = Read(answer);
    OFString storedSyntax, answerSyntax;
    ASSERT_TRUE(before->getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, storedSyntax).good());
    ASSERT_TRUE(after->getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, answerSyntax).good());
    EXPECT_EQ(storedSyntax, answerSyntax);
    // Checked on the stored side first, so that two empty results cannot pass as equal pixels.
    ASSERT_FALSE(PixelBytes(*before).empty());
    EXPECT_TRUE(PixelBytes(*before) == PixelBytes(*after)) << "the pixel data changed";
    OFString value;
    EXPECT_TRUE(after->getDataset()->findAndGetOFString(DCM_PatientIdentityRemoved, value).good());
    EXPECT_EQ("YES", value);
    OFString meta, instance;
    ASSERT_TRUE(after->getMetaInfo()->findAndGetOFString(DCM_MediaStorageSOPInstanceUID, meta).good());
    ASSERT_TRUE(after->getDataset()->findAndGetOFString(DCM_SOPInstanceUID, instance).good());
    // The new instance UID has to be the same in the meta header and the dataset.
    EXPECT_EQ(meta, instance);
    // Position 0 means the UID starts with the prefix that DerivedUid produces, so the sample's
    // own UID was replaced.
    EXPECT_EQ(0u, instance.find("2.25."));
  }

  // A Secondary Capture added here that does not state Burned In Annotation NO must also be listed
  // in notBurnedIn. Otherwise the request is refused and there is no answer to compare.
  INSTANTIATE_TEST_SUITE_P(Samples, DeidentifiedSampleTest,
                           testing::Values("CT_small.dcm", "MR_small.dcm", "MR_small_implicit.dcm",
                                           "MR_small_bigendian.dcm", "MR_small_RLE.dcm", "JPEG2000.dcm",
                                           "image_dfl.dcm"));


  struct HostileCase
  {
    const char* name;
    // A function rather than the bytes themselves, so that the object is built when its test runs
    // and not while the table is set up. Only lambdas without captures convert to it.
    std::string (*bytes)();
    // A part of the log message, looked for after the fixed beginning.
    const char* reason;
  };

  void PrintTo(const HostileCase& c, std::ostream* os)
  {
    *os << c.name;
  }

  class DeidentifierHostileTest : public DeidentifierTest, public testing::WithParamInterface<HostileCase>
  {
  };

  // Malformed input must end in an error code, no answer at all and exactly one log line beyond
  // those of a normal request.
  TEST_P(DeidentifierHostileTest, IsRefusedWithOneLine)
  {
    host_.SetDicom("i1", GetParam().bytes());
    host_.ClearCalls();
    EXPECT_EQ(-1, Run(Asking("application/dicom", "yes")));
    EXPECT_TRUE(host_.Answers().empty());
    const std::vector<LogLine> logs = host_.Logs();
    // Also guards the uses of back() below, which need at least one line.
    ASSERT_EQ(Prologue("1", "1.1", "1.1.1").size() + 1, logs.size());
    EXPECT_EQ(3, logs.back().level);
    EXPECT_EQ(0u, logs.back().message.find("Unable to de-identify this instance: ")) << logs.back().message;
    EXPECT_NE(std::string::npos, logs.back().message.find(GetParam().reason)) << logs.back().message;
  }

  // The sequence case lies far above the limit of 64, and the next test covers the limit itself.
  // In the last case a four-byte length made of x characters reads as 0x78787878, about two
  // billion, and a two-byte one as 0x7878, or 30840; both exceed the 300 bytes there are.
  INSTANTIATE_TEST_SUITE_P(
    Objects, DeidentifierHostileTest,
    testing::Values(
      HostileCase{ "NestedTooDeep", [] { return NestedSequences(10000); }, "nested more than 64 levels" },
      HostileCase{ "CutInHalf",
                   [] {
                     const std::string whole = ReadSampleDicom("CT_small.dcm");
                     return whole.substr(0, whole.size() / 2);
                   },
                   "runs past the end of the object" },
      HostileCase{ "NotDicom", [] { return std::string(300, 'x'); }, "runs past the end of the object" }),
    [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });


  // The other side of the limit: 64 levels are accepted, more are refused. The annotation is set
  // at the top level, so it adds no depth, and it keeps the rule about pixels from refusing the
  // object first.
  TEST_F(DeidentifierTest, SixtyFourLevelsAreStillAnswered)
  {
    EXPECT_FALSE(Anonymized(SayingNotBurnedIn(NestedSequences(64))).empty());
  }


  // The pixels cannot be cleaned: an object whose pixels may show identity
  // is refused, whatever the rest of it holds.
  struct PixelCase
  {
    const char* name;
    const char* modality;
    const char* sopClass;
    const char* burnedIn;  // null: absent
    // False takes the pixel data out. There is then nothing to show, so the object is answered
    // even if it says YES.
    bool pixels;
    const char* refusal;   // what the log line says after the prefix; null: answered
  };

  void PrintTo(const PixelCase& c, std::ostream* os)
  {
    *os << c.name;
  }

  // Standard storage class UIDs. The refusal texts in the tables below repeat some of them digit
  // by digit, so the two must stay in step.
  const char* const ctClass = "1.2.840.10008.5.1.4.1.1.2";
  const char* const mrClass = "1.2.840.10008.5.1.4.1.1.4";
  const char* const usClass = "1.2.840.10008.5.1.4.1.1.6.1";
  const char* const usMultiFrameClass = "1.2.840.10008.5.1.4.1.1.3.1";
  const char* const scClass = "1.2.840.10008.5.1.4.1.1.7";
  const char* const trueColourScClass = "1.2.840.10008.5.1.4.1.1.7.4";
  // The common end of each pixel refusal, for DICOM and rendered answers alike. Only the beginning
  // and the reason differ.
  const char* const cannotClean = ": its pixels may show who the patient is, and they cannot be cleaned";

  // Builds the smallest object that shows the case. Modality and SOP class replace those of the
  // fixture, since the pixel rule looks at both.
  std::string PixelObject(const PixelCase& c)
  {
    std::unique_ptr<DcmFileFormat> file = GreyObject(2, 2, 1, { 0, 1, 2, 3 });
    DcmDataset& dataset = *file->getDataset();
    Put(dataset, DCM_Modality, c.modality);
    Put(dataset, DCM_SOPClassUID, c.sopClass);
    Put(dataset, DCM_PatientName, "Doe^Jane");
    // Null leaves the attribute out, while an empty string stores it without a value. EmptyOnUs
    // needs the second form and expects it to be treated like the first.
    if (c.burnedIn != nullptr)
    {
      Put(dataset, DCM_BurnedInAnnotation, c.burnedIn);
    }
    if (!c.pixels)
    {
      // Removing an element hands its ownership to the caller, so it has to be deleted here.
      delete dataset.remove(DCM_PixelData);
    }
    return ToBytes(*file);
  }

  class PixelIdentityTest : public DeidentifierTest, public testing::WithParamInterface<PixelCase>
  {
  };

  TEST_P(PixelIdentityTest, IsRefusedWithTheReasonOrAnswered)
  {
    const PixelCase& c = GetParam();
    // An answered case must still lose its patient name: passing the pixel rule does not skip the
    // rest of the profile.
    if (c.refusal == nullptr)
    {
      std::unique_ptr<DcmFileFormat> file = Read(Anonymized(PixelObject(c)));
      OFString name;
      EXPECT_TRUE(file->getDataset()->findAndGetOFString(DCM_PatientName, name).good());
      EXPECT_TRUE(name.empty());
      return;
    }
    host_.SetDicom("i1", PixelObject(c));
    host_.ClearCalls();
    EXPECT_EQ(-1, Run(Asking("application/dicom", "yes")));
    EXPECT_TRUE(host_.Answers().empty());
    // Compares the complete log, so an additional or missing line fails too. For YesOnCt the last
    // line is the prefix, then the reason that Burned In Annotation is YES, then cannotClean.
    EXPECT_EQ(PrologueThen("1", "1.1", "1.1.1",
                           { Error(std::string("Unable to de-identify this instance: ") + c.refusal + cannotClean) }),
              host_.Logs());
  }

  // YES refuses whatever the modality. Without a clear NO, the modality or the SOP class can each
  // refuse: CT is fine with the CT class but not with Secondary Capture. When both raise doubt the
  // message names the modality, as with OT and Secondary Capture. A value such as MAYBE counts as
  // neither answer and is refused as well.
  INSTANTIATE_TEST_SUITE_P(
    Objects, PixelIdentityTest,
    testing::Values(
      PixelCase{ "YesOnCt", "CT", ctClass, "YES", true, "Burned In Annotation (0028,0301) is YES" },
      PixelCase{ "AbsentOnUs", "US", usClass, nullptr, true,
                 "Burned In Annotation (0028,0301) is absent on a Modality US object" },
      PixelCase{ "AbsentOnOt", "OT", scClass, nullptr, true,
                 "Burned In Annotation (0028,0301) is absent on a Modality OT object" },
      PixelCase{ "AbsentOnXc", "XC", "1.2.840.10008.5.1.4.1.1.77.1.4", nullptr, true,
                 "Burned In Annotation (0028,0301) is absent on a Modality XC object" },
      PixelCase{ "AbsentOnSecondaryCapture", "CT", scClass, nullptr, true,
                 "Burned In Annotation (0028,0301) is absent on an object of SOP class 1.2.840.10008.5.1.4.1.1.7" },
      PixelCase{ "AbsentOnTrueColourSecondaryCapture", "MR", trueColourScClass, nullptr, true,
                 "Burned In Annotation (0028,0301) is absent on an object of SOP class 1.2.840.10008.5.1.4.1.1.7.4" },
      PixelCase{ "AbsentOnUltrasoundMultiFrame", "XA", usMultiFrameClass, nullptr, true,
                 "Burned In Annotation (0028,0301) is absent on an object of SOP class 1.2.840.10008.5.1.4.1.1.3.1" },
      PixelCase{ "EmptyOnUs", "US", usClass, "", true,
                 "Burned In Annotation (0028,0301) is absent on a Modality US object" },
      PixelCase{ "OtherValueOnSecondaryCapture", "OT", scClass, "MAYBE", true,
                 "Burned In Annotation (0028,0301) is neither YES nor NO on a Modality OT object" },
      PixelCase{ "NoOnUs", "US", usClass, "NO", true, nullptr },
      PixelCase{ "NoOnSecondaryCapture", "OT", scClass, "NO", true, nullptr },
      PixelCase{ "AbsentOnCt", "CT", ctClass, nullptr, true, nullptr },
      PixelCase{ "AbsentOnMr", "MR", mrClass, nullptr, true, nullptr },
      PixelCase{ "NoPixelDataEvenIfYes", "OT", scClass, "YES", false, nullptr },
      PixelCase{ "NoPixelDataOnUs", "US", usClass, nullptr, false, nullptr }),
    [](const testing::TestParamInfo<PixelCase>& info) { return std::string(info.param.name); });

  // The sample goes in without the NO that the sample test above adds, so this shows that the
  // altered copy is needed there and that the rule holds for a file not built here.
  TEST_F(DeidentifierTest, ARealSecondaryCaptureThatDoesNotSayIsRefused)
  {
    host_.SetDicom("i1", ReadSampleDicom("image_dfl.dcm"));
    host_.ClearCalls();
    EXPECT_EQ(-1, Run(Asking("application/dicom", "yes")));
    EXPECT_TRUE(host_.Answers().empty());
    EXPECT_EQ(PrologueThen("1", "1.1", "1.1.1",
                           { Error(std::string("Unable to de-identify this instance: Burned In Annotation "
                                               "(0028,0301) is absent on a Modality OT object") +
                                   cannotClean) }),
              host_.Logs());
  }


  // A rendered image asked with anonymize=yes: the same pixel rule, and the
  // de-identified copy is what is drawn.
  struct RenderedCase
  {
    const char* name;
    const char* contentType;
    // Its own name stays empty, since the test is named after the rendered case.
    PixelCase object;
  };

  void PrintTo(const RenderedCase& c, std::ostream* os)
  {
    *os << c.name;
  }

  class RenderedDeidentifiedTest : public DeidentifierTest, public testing::WithParamInterface<RenderedCase>
  {
  protected:
    // Asks for the instance as an image and returns the result code. The answers stay in host_
    // until the next call clears them, so a test that compares two images has to copy the first.
    int32_t Render(const std::string& dicom, const char* contentType, bool anonymize)
    {
      host_.SetDicom("i1", dicom);
      host_.ClearCalls();
      Query::Pairs pairs = WadoPairs("1", "1.1", "1.1.1");
      pairs.push_back({ "contentType", contentType });
      // The parameter is left out and not sent as no, because anything other than yes is refused.
      if (anonymize)
      {
        pairs.push_back({ "anonymize", "yes" });
      }
      return Run(pairs);
    }
  };

  TEST_P(RenderedDeidentifiedTest, IsRefusedWithTheReasonOrDrawnAsWithout)
  {
    const RenderedCase& c = GetParam();
    const std::string dicom = PixelObject(c.object);
    if (c.object.refusal == nullptr)
    {
      // Draws the object both ways. Equal bytes show that de-identifying the copy left alone the
      // attributes that decide how the image looks.
      ASSERT_EQ(0, Render(dicom, c.contentType, false));
      const std::vector<Answer> plain = host_.Answers();
      ASSERT_EQ(0, Render(dicom, c.contentType, true));
      const std::vector<Answer> answers = host_.Answers();
      ASSERT_EQ(1u, plain.size());
      ASSERT_EQ(1u, answers.size());
      EXPECT_EQ(c.contentType, answers[0].mimeType);
      EXPECT_FALSE(answers[0].body.empty());
      EXPECT_TRUE(plain[0].body == answers[0].body) << "the image changed";
      return;
    }
    EXPECT_EQ(-1, Render(dicom, c.contentType, true));
    EXPECT_TRUE(host_.Answers().empty());
    // The reason and the ending are those of the DICOM answer; only the beginning says that
    // rendering failed.
    EXPECT_EQ(PrologueThen("1", "1.1", "1.1.1",
                           { Error(std::string("Cannot render this instance de-identified: ") + c.object.refusal +
                                   cannotClean) }),
              host_.Logs());
  }

  // Refusals and answers are each tried in PNG and GIF, so the pixel rule is seen to apply before
  // either format is produced.
  INSTANTIATE_TEST_SUITE_P(
    Objects, RenderedDeidentifiedTest,
    testing::Values(
      RenderedCase{ "PngYesOnCt", "image/png",
                    { "", "CT", ctClass, "YES", true, "Burned In Annotation (0028,0301) is YES" } },
      RenderedCase{ "GifAbsentOnUs", "image/gif",
                    { "", "US", usClass, nullptr, true,
                      "Burned In Annotation (0028,0301) is absent on a Modality US object" } },
      RenderedCase{ "PngAbsentOnSecondaryCapture", "image/png",
                    { "", "CT", scClass, nullptr, true,
                      "Burned In Annotation (0028,0301) is absent on an object of SOP class 1.2.840.10008.5.1.4.1.1.7" } },
      RenderedCase{ "PngNoOnUs", "image/png", { "", "US", usClass, "NO", true, nullptr } },
      RenderedCase{ "GifAbsentOnCt", "image/gif", { "", "CT", ctClass, nullptr, true, nullptr } }),
    [](const testing::TestParamInfo<RenderedCase>& info) { return std::string(info.param.name); });

  // The profile removes overlays: the de-identified image is drawn without.
  TEST_F(RenderedDeidentifiedTest, AnOverlayIsNotDrawn)
  {
    // A uniform image, so the overlay is the only thing that can make the drawings differ. As a
    // plain TEST_F this has no parameter and must not call GetParam; it uses the fixture for
    // Render.
    std::unique_ptr<DcmFileFormat> file = GreyObject(8, 8, 1, std::vector<uint16_t>(64, 0));
    DcmDataset& dataset = *file->getDataset();
    Put(dataset, DCM_Modality, "CT");
    Put(dataset, DCM_SOPClassUID, ctClass);
    // Taken before the overlay is added, so the two objects differ in the overlay group alone.
    const std::string clean = ToBytes(*file);
    dataset.putAndInsertUint16(DcmTagKey(0x6000, 0x0010), 8);
    dataset.putAndInsertUint16(DcmTagKey(0x6000, 0x0011), 8);
    dataset.putAndInsertString(DcmTagKey(0x6000, 0x0040), "G");
    // Overlay origins count from 1, so 1 and 1 place it exactly over the image's first pixel.
    const Sint16 origin[2] = { 1, 1 };
    dataset.putAndInsertSint16Array(DcmTagKey(0x6000, 0x0050), origin, 2);
    dataset.putAndInsertUint16(DcmTagKey(0x6000, 0x0100), 1);
    dataset.putAndInsertUint16(DcmTagKey(0x6000, 0x0102), 0);
    // The overlay has one bit per pixel: 8 by 8 makes 64 bits, or four 16-bit words. With each bit
    // set it covers the whole image.
    const Uint16 bits[4] = { 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF };
    dataset.putAndInsertUint16Array(DcmTagKey(0x6000, 0x3000), bits, 4);
    const std::string overlaid = ToBytes(*file);

    ASSERT_EQ(0, Render(clean, "image/png", false));
    const std::vector<Answer> without = host_.Answers();
    ASSERT_EQ(0, Render(overlaid, "image/png", false));
    const std::vector<Answer> burned = host_.Answers();
    ASSERT_EQ(0, Render(overlaid, "image/png", true));
    const std::vector<Answer> deidentified = host_.Answers();
    ASSERT_EQ(1u, without.size());
    ASSERT_EQ(1u, burned.size());
    ASSERT_EQ(1u, deidentified.size());
    // Shows that the overlay is visible when anonymize is not asked for. Without this the last
    // check would pass even if overlays were not drawn in any case.
    EXPECT_FALSE(without[0].body == burned[0].body) << "the overlay was not drawn at all";
    EXPECT_TRUE(without[0].body == deidentified[0].body) << "the overlay was drawn";
  }


  // Only "yes", and only for the DICOM answer.
  class AnonymizeValueTest : public JpegTest, public testing::WithParamInterface<const char*>
  {
  };

  TEST_P(AnonymizeValueTest, IsRefusedWithOneLineNamingTheParameter)
  {
    host_.SetDicom("i1", ReadSampleDicom("CT_small.dcm"));
    host_.ClearCalls();
    const std::string value = GetParam();
    // The accepted types include application/dicom, so the refusal is caused by the anonymize
    // value and not by the content type.
    EXPECT_EQ(-1, Run(Asking("image/jp2,application/dicom", value)));
    EXPECT_TRUE(host_.Answers().empty());
    // The value is quoted as received, so the trailing space of the last case must appear in the
    // message too.
    EXPECT_EQ(PrologueThen("1", "1.1", "1.1.1",
                           { Error("Invalid WADO parameter anonymize: " + value + " (expected yes)") }),
              host_.Logs());
    // The parameter is checked before the instance is fetched, so a bad value costs no read from
    // the host.
    EXPECT_TRUE(host_.CallsWithCode(_KelvanePluginService_GetDicomForInstance).empty());
  }

  // The match is exact: another case, a trailing space or another word for true is refused. An
  // empty value is refused as well and does not count as leaving the parameter out, so a client
  // that meant to ask for de-identification cannot receive the original by mistake.
  INSTANTIATE_TEST_SUITE_P(Values, AnonymizeValueTest, testing::Values("", "YES", "Yes", "no", "true", "1", "yes "));
}
