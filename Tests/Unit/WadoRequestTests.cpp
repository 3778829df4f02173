/*
 * Checks how the parameters of a WADO request are read, in two ways. Whole requests run through
 * the plugin against a host with one stored instance, and the tests look at the result, the
 * answer, the log and what was fetched. Other tests call ParseWadoRequest directly on a map of
 * arguments and compare the filled WadoRequest, as text, with one built by small helpers. Together
 * they hold an order of steps: the instance is looked up, then the content type is read, then the
 * parameters, and only then is an object or a preview fetched.
 */
#include "Images.h"
#include "JpegFixture.h"
#include "SampleFiles.h"

#include "Request/WadoRequest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace
{
  // The line a request must end with when its instance is absent, even if its parameters are wrong
  // as well.
  const LogLine notFound = Error("Unable to find this instance in the Kelvane store");

  // Builds the text of a refusal: Invalid("rows", "0", side) gives "Invalid WADO parameter rows: 0
  // (expected an integer from 1 to 8192)". The value goes in as it stands, so a case with a
  // control character passes the escaped form, and an empty value leaves two blanks before the
  // bracket.
  std::string Invalid(const std::string& name, const std::string& value, const std::string& expected)
  {
    return "Invalid WADO parameter " + name + ": " + value + " (expected " + expected + ")";
  }

  // The upper bound is the largest unsigned 32-bit number: the tables accept 4294967295 and refuse
  // 4294967296. These texts are compared letter for letter with the parser's, so a change of
  // wording there must be made here too.
  const std::string frames = "an integer from 1 to 4294967295";
  // The accepted cases pair the text "8192" with maximumAnswerSide, so a change of that constant
  // needs this text, that case and the refusals of 8193 changed together.
  const std::string side = "an integer from 1 to 8192";
  // Each minimum must be strictly below its maximum: 0.5 to 0.5 is refused, just as 0.7 to 0.3 is.
  const std::string regionForm = "xmin,ymin,xmax,ymax: four decimals from 0 to 1, each minimum below its maximum";
  const std::string quality = "an integer from 1 to 100";
  const std::string annotations = "patient, technique or both, separated by a comma";

  // Quotes the whole value received, even when it is a list, and not the single item that could
  // not be given.
  std::string Unsupported(const std::string& value)
  {
    return "Unsupported WADO content type: " + value;
  }

  // The pairs that name the instance come first and the extra ones follow in the order given.
  // Nothing is merged, so a name given twice is sent twice. With("9.9", ...) keeps the study and
  // series but names an instance that is not in the store.
  Query::Pairs With(const std::string& objectUID, const Query::Pairs& extra)
  {
    Query::Pairs pairs = WadoPairs("1", "1.1", objectUID);
    pairs.insert(pairs.end(), extra.begin(), extra.end());
    return pairs;
  }

  // A text shorter than the prefix is simply unequal: compare takes what there is from position 0
  // and does not throw.
  bool StartsWith(const std::string& text, const std::string& prefix)
  {
    return text.compare(0, prefix.size(), prefix) == 0;
  }


  // The one instance "1"/"1.1"/"1.1.1" with a preview and a stored object.
  class WadoParameterTest : public JpegTest
  {
  protected:
    // Kept so that an answer can be compared byte for byte with what the host was given.
    std::string dicom_;

    void SetUp() override
    {
      // gtest calls only the most derived SetUp, so the base's must be called here, and before the
      // lines that fill the host.
      JpegTest::SetUp();
      SetPreview(EncodePng(Uniform(48, 40, { 90, 160, 30 })));
      dicom_ = ReadSampleDicom("CT_small.dcm");
      host_.SetDicom("i1", dicom_);
    }

    // Looks through all recorded GETs and not just the last, so other fetches before or after do
    // not hide the preview's. A test that makes several requests must clear the calls in between,
    // or an earlier fetch would count.
    bool FetchedThePreview() const
    {
      const std::vector<std::string> gets = host_.Gets();
      return std::find(gets.begin(), gets.end(), previewUri) != gets.end();
    }
  };


  struct RefusalCase
  {
    // Used as the end of the test's name, so it must be unique within the table and made of
    // letters, digits and underscores.
    const char* name;
    Query::Pairs extra;
    // The message alone: the test wraps it with Error to get the log line.
    std::string error;
  };

  // Found by gtest through the namespace of its argument, so it must stay in the same namespace as
  // the type. Without it a failure would show the case as raw bytes and not by its name.
  void PrintTo(const RefusalCase& c, std::ostream* os)
  {
    *os << c.name;
  }

  class WadoParameterRefusalTest : public WadoParameterTest, public testing::WithParamInterface<RefusalCase>
  {
  };

  TEST_P(WadoParameterRefusalTest, RefusesWithOneLineNamingTheParameter)
  {
    const RefusalCase& c = GetParam();
    EXPECT_EQ(-1, Run(With("1.1.1", c.extra)));
    EXPECT_TRUE(host_.Answers().empty());
    // The whole log is compared, so a second line for another wrong parameter would fail. Only the
    // first one found is reported.
    EXPECT_EQ(PrologueThen("1", "1.1", "1.1.1", { Error(c.error) }), host_.Logs());
    // A refusal must cost nothing: neither the stored object nor the preview may have been fetched
    // by the time the parameters are turned down.
    EXPECT_TRUE(host_.CallsWithCode(_KelvanePluginService_GetDicomForInstance).empty());
    EXPECT_FALSE(FetchedThePreview());
  }

  // Runs the same wrong parameters against an instance that does not exist. The log must hold the
  // lookup's error and no word of the parameters, which proves that the lookup comes before the
  // checks.
  TEST_P(WadoParameterRefusalTest, AMissingInstanceIsReportedFirst)
  {
    EXPECT_EQ(-1, Run(With("9.9", GetParam().extra)));
    EXPECT_TRUE(host_.Answers().empty());
    EXPECT_EQ(PrologueThen("1", "1.1", "9.9", { notFound }), host_.Logs());
  }

  // The content type is judged before the parameters, and these in a fixed order: frameNumber is
  // named although imageQuality and rows, sent before it, are wrong too. A wrong windowCenter is
  // named before a missing windowWidth. In a region a comma only separates, so "0,0,0,5,1" counts
  // as five items, and 1E+1 is well formed but is 10, above 1. A line break or tab in a value must
  // come out as a backslash and a letter, so that a value cannot begin a log line of its own.
  // Blanks around a lone content type are not trimmed.
  INSTANTIATE_TEST_SUITE_P(
    Cases, WadoParameterRefusalTest,
    testing::Values(
      // The line in full once; the others are built the same way.
      RefusalCase{ "FrameZero", { { "frameNumber", "0" } },
                   "Invalid WADO parameter frameNumber: 0 (expected an integer from 1 to 4294967295)" },
      // A rendered image asked de-identified: anonymize as for the DICOM
      // answer, and no patient annotation.
      RefusalCase{ "PngWithAnonymizeNo", { { "contentType", "image/png" }, { "anonymize", "no" } },
                   Invalid("anonymize", "no", "yes") },
      RefusalCase{ "GifWithEmptyAnonymize", { { "contentType", "image/gif" }, { "anonymize", "" } },
                   Invalid("anonymize", "", "yes") },
      RefusalCase{ "RenderedJpegWithAnonymizeInCapitals", { { "rows", "64" }, { "anonymize", "YES" } },
                   Invalid("anonymize", "YES", "yes") },
      RefusalCase{ "PreviewWithEmptyAnonymize", { { "anonymize", "" } }, Invalid("anonymize", "", "yes") },
      // A document's or a report's text cannot be cleaned.
      RefusalCase{ "PdfAnonymized", { { "contentType", "application/pdf" }, { "anonymize", "yes" } },
                   Invalid("anonymize", "yes", "absent: a document's content cannot be de-identified") },
      RefusalCase{ "ReportAnonymized", { { "contentType", "text/html" }, { "anonymize", "yes" } },
                   Invalid("anonymize", "yes", "absent: a document's content cannot be de-identified") },
      RefusalCase{ "CdaWithAnonymizeNo", { { "contentType", "text/xml" }, { "anonymize", "no" } },
                   Invalid("anonymize", "no", "yes") },
      RefusalCase{ "PatientAnnotationAnonymized", { { "annotation", "patient" }, { "anonymize", "yes" } },
                   Invalid("annotation", "patient", "technique alone with anonymize=yes") },
      RefusalCase{ "BothAnnotationsAnonymized",
                   { { "contentType", "image/png" }, { "annotation", "patient,technique" }, { "anonymize", "yes" } },
                   Invalid("annotation", "patient,technique", "technique alone with anonymize=yes") },
      RefusalCase{ "FrameNegative", { { "frameNumber", "-1" } }, Invalid("frameNumber", "-1", frames) },
      RefusalCase{ "FrameWithPlus", { { "frameNumber", "+1" } }, Invalid("frameNumber", "+1", frames) },
      RefusalCase{ "FrameWithBlank", { { "frameNumber", " 1" } }, Invalid("frameNumber", " 1", frames) },
      RefusalCase{ "FrameWithTrailingBlank", { { "frameNumber", "1 " } }, Invalid("frameNumber", "1 ", frames) },
      RefusalCase{ "FrameDecimal", { { "frameNumber", "1.0" } }, Invalid("frameNumber", "1.0", frames) },
      RefusalCase{ "FrameExponent", { { "frameNumber", "1e2" } }, Invalid("frameNumber", "1e2", frames) },
      RefusalCase{ "FrameHex", { { "frameNumber", "0x10" } }, Invalid("frameNumber", "0x10", frames) },
      RefusalCase{ "FrameEmpty", { { "frameNumber", "" } }, Invalid("frameNumber", "", frames) },
      RefusalCase{ "FramePast32Bits", { { "frameNumber", "4294967296" } }, Invalid("frameNumber", "4294967296", frames) },
      RefusalCase{ "FramePast64Bits", { { "frameNumber", "99999999999999999999999" } },
                   Invalid("frameNumber", "99999999999999999999999", frames) },
      RefusalCase{ "FrameWithNewLineIsEscaped", { { "frameNumber", "1\nERROR x" } },
                   Invalid("frameNumber", "1\\nERROR x", frames) },
      RefusalCase{ "RowsZero", { { "rows", "0" } }, Invalid("rows", "0", side) },
      RefusalCase{ "RowsPastTheBound", { { "rows", "8193" } }, Invalid("rows", "8193", side) },
      RefusalCase{ "RowsNegative", { { "rows", "-5" } }, Invalid("rows", "-5", side) },
      RefusalCase{ "RowsWithUnit", { { "rows", "12px" } }, Invalid("rows", "12px", side) },
      RefusalCase{ "RowsEmpty", { { "rows", "" } }, Invalid("rows", "", side) },
      RefusalCase{ "ColumnsZero", { { "columns", "0" } }, Invalid("columns", "0", side) },
      RefusalCase{ "ColumnsPastTheBound", { { "columns", "8193" } }, Invalid("columns", "8193", side) },
      RefusalCase{ "ColumnsDecimal", { { "columns", "1.5" } }, Invalid("columns", "1.5", side) },
      RefusalCase{ "RegionEmpty", { { "region", "" } }, Invalid("region", "", regionForm) },
      RefusalCase{ "RegionOfThree", { { "region", "0,0,1" } }, Invalid("region", "0,0,1", regionForm) },
      RefusalCase{ "RegionOfFive", { { "region", "0,0,1,1,1" } }, Invalid("region", "0,0,1,1,1", regionForm) },
      RefusalCase{ "RegionTrailingComma", { { "region", "0,0,1,1," } }, Invalid("region", "0,0,1,1,", regionForm) },
      RefusalCase{ "RegionEmptyItem", { { "region", "0,,1,1" } }, Invalid("region", "0,,1,1", regionForm) },
      RefusalCase{ "RegionWithBlank", { { "region", "0, 0,1,1" } }, Invalid("region", "0, 0,1,1", regionForm) },
      RefusalCase{ "RegionWithSemicolons", { { "region", "0;0;1;1" } }, Invalid("region", "0;0;1;1", regionForm) },
      RefusalCase{ "RegionTrailingText", { { "region", "0,0,0.5,0.5x" } }, Invalid("region", "0,0,0.5,0.5x", regionForm) },
      RefusalCase{ "RegionAboveOne", { { "region", "0,0,1.5,1" } }, Invalid("region", "0,0,1.5,1", regionForm) },
      RefusalCase{ "RegionExponentAboveOne", { { "region", "0,0,1,1E+1" } }, Invalid("region", "0,0,1,1E+1", regionForm) },
      RefusalCase{ "RegionBelowZero", { { "region", "-0.1,0,1,1" } }, Invalid("region", "-0.1,0,1,1", regionForm) },
      RefusalCase{ "RegionEmptyWidth", { { "region", "0.5,0,0.5,1" } }, Invalid("region", "0.5,0,0.5,1", regionForm) },
      RefusalCase{ "RegionUpsideDown", { { "region", "0,0.7,1,0.3" } }, Invalid("region", "0,0.7,1,0.3", regionForm) },
      RefusalCase{ "RegionZeroMaxima", { { "region", "0,0,0.0,0.0" } }, Invalid("region", "0,0,0.0,0.0", regionForm) },
      RefusalCase{ "RegionNoDigitBeforePoint", { { "region", ".5,0,1,1" } }, Invalid("region", ".5,0,1,1", regionForm) },
      RefusalCase{ "RegionNoDigitAfterPoint", { { "region", "0.,0,1,1" } }, Invalid("region", "0.,0,1,1", regionForm) },
      RefusalCase{ "RegionExponentWithoutDigits", { { "region", "0e,0,1,1" } }, Invalid("region", "0e,0,1,1", regionForm) },
      RefusalCase{ "RegionInfinity", { { "region", "0,0,inf,1" } }, Invalid("region", "0,0,inf,1", regionForm) },
      RefusalCase{ "RegionNan", { { "region", "nan,0,1,1" } }, Invalid("region", "nan,0,1,1", regionForm) },
      RefusalCase{ "RegionHex", { { "region", "0x0,0,1,1" } }, Invalid("region", "0x0,0,1,1", regionForm) },
      RefusalCase{ "RegionDecimalComma", { { "region", "0,0,0,5,1" } }, Invalid("region", "0,0,0,5,1", regionForm) },
      RefusalCase{ "CenterWithoutWidth", { { "windowCenter", "40" } },
                   "Invalid WADO parameter windowWidth: missing (expected together with windowCenter)" },
      RefusalCase{ "WidthWithoutCenter", { { "windowWidth", "400" } },
                   Invalid("windowCenter", "missing", "together with windowWidth") },
      RefusalCase{ "CenterNotADecimal", { { "windowCenter", "abc" }, { "windowWidth", "400" } },
                   Invalid("windowCenter", "abc", "a decimal") },
      RefusalCase{ "CenterEmpty", { { "windowCenter", "" }, { "windowWidth", "400" } },
                   Invalid("windowCenter", "", "a decimal") },
      RefusalCase{ "CenterInfinity", { { "windowCenter", "Infinity" }, { "windowWidth", "400" } },
                   Invalid("windowCenter", "Infinity", "a decimal") },
      RefusalCase{ "CenterOverflows", { { "windowCenter", "1e999" }, { "windowWidth", "400" } },
                   Invalid("windowCenter", "1e999", "a decimal") },
      RefusalCase{ "CenterBadBesideMissingWidth", { { "windowCenter", "x" } },
                   Invalid("windowCenter", "x", "a decimal") },
      RefusalCase{ "WidthBelowOne", { { "windowCenter", "40" }, { "windowWidth", "0.5" } },
                   Invalid("windowWidth", "0.5", "a decimal of at least 1") },
      RefusalCase{ "WidthZero", { { "windowCenter", "40" }, { "windowWidth", "0" } },
                   Invalid("windowWidth", "0", "a decimal of at least 1") },
      RefusalCase{ "WidthNegative", { { "windowCenter", "40" }, { "windowWidth", "-400" } },
                   Invalid("windowWidth", "-400", "a decimal of at least 1") },
      RefusalCase{ "WidthDecimalComma", { { "windowCenter", "40" }, { "windowWidth", "1,5" } },
                   Invalid("windowWidth", "1,5", "a decimal of at least 1") },
      RefusalCase{ "QualityZero", { { "imageQuality", "0" } }, Invalid("imageQuality", "0", quality) },
      RefusalCase{ "QualityAbove100", { { "imageQuality", "101" } }, Invalid("imageQuality", "101", quality) },
      RefusalCase{ "QualityDecimal", { { "imageQuality", "50.5" } }, Invalid("imageQuality", "50.5", quality) },
      RefusalCase{ "QualityPercent", { { "imageQuality", "75%" } }, Invalid("imageQuality", "75%", quality) },
      RefusalCase{ "QualityEmpty", { { "imageQuality", "" } }, Invalid("imageQuality", "", quality) },
      RefusalCase{ "AnnotationEmpty", { { "annotation", "" } }, Invalid("annotation", "", annotations) },
      RefusalCase{ "AnnotationInOtherCase", { { "annotation", "Patient" } }, Invalid("annotation", "Patient", annotations) },
      RefusalCase{ "AnnotationTrailingComma", { { "annotation", "patient," } }, Invalid("annotation", "patient,", annotations) },
      RefusalCase{ "AnnotationLeadingComma", { { "annotation", ",technique" } }, Invalid("annotation", ",technique", annotations) },
      RefusalCase{ "AnnotationWithBlank", { { "annotation", "patient, technique" } },
                   Invalid("annotation", "patient, technique", annotations) },
      RefusalCase{ "AnnotationUnknownToken", { { "annotation", "patient,dose" } }, Invalid("annotation", "patient,dose", annotations) },
      RefusalCase{ "AnnotationNone", { { "annotation", "none" } }, Invalid("annotation", "none", annotations) },
      RefusalCase{ "TheFirstParameterInTheTableIsNamed", { { "imageQuality", "0" }, { "rows", "0" }, { "frameNumber", "0" } },
                   Invalid("frameNumber", "0", frames) },
      RefusalCase{ "ForAPngToo", { { "contentType", "image/png" }, { "rows", "0" } }, Invalid("rows", "0", side) },
      RefusalCase{ "ForAJpegListToo", { { "contentType", "image/jp2, image/jpeg" }, { "imageQuality", "0" } },
                   Invalid("imageQuality", "0", quality) },
      RefusalCase{ "ContentTypeBeforeParameters", { { "contentType", "text/rtf" }, { "frameNumber", "0" } },
                   Unsupported("text/rtf") },
      RefusalCase{ "ContentTypeWithParameter", { { "contentType", "image/jpeg;q=0.9" } }, Unsupported("image/jpeg;q=0.9") },
      RefusalCase{ "PngWithParameter", { { "contentType", "image/png;charset=x" } }, Unsupported("image/png;charset=x") },
      RefusalCase{ "WildcardAll", { { "contentType", "*/*" } }, Unsupported("*/*") },
      RefusalCase{ "WildcardImage", { { "contentType", "image/*" } }, Unsupported("image/*") },
      RefusalCase{ "ListOfNothingGivable", { { "contentType", "image/jp2, text/rtf,*/*" } },
                   Unsupported("image/jp2, text/rtf,*/*") },
      RefusalCase{ "LoneTypeWithLeadingBlank", { { "contentType", " image/png" } }, Unsupported(" image/png") },
      RefusalCase{ "LoneTypeWithTrailingBlank", { { "contentType", "image/gif " } }, Unsupported("image/gif ") },
      RefusalCase{ "ListOfEmptyItems", { { "contentType", " , ," } }, Unsupported(" , ,") },
      RefusalCase{ "PngInOtherCase", { { "contentType", "IMAGE/PNG" } }, Unsupported("IMAGE/PNG") },
      RefusalCase{ "PdfInOtherCase", { { "contentType", "Application/PDF" } }, Unsupported("Application/PDF") },
      RefusalCase{ "XmlWithParameter", { { "contentType", "text/xml;charset=utf-8" } },
                   Unsupported("text/xml;charset=utf-8") },
      RefusalCase{ "ListWithTab", { { "contentType", "image/jp2,\timage/png" } }, Unsupported("image/jp2,\\timage/png") }),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });


  // Every field, so that a comparison shows what differs.
  std::string Describe(const WadoRequest& request)
  {
    // Both arrays are indexed by the number behind the enumerator, so their order must follow the
    // declarations of AnswerKind and ImageFormat. An enumerator added there needs its name here,
    // or the lookup reads past the end.
    static const char* const kinds[] = { "Preview", "Dicom", "Rendered", "Document" };
    static const char* const formats[] = { "Jpeg", "Png", "Gif" };
    const RenderOptions& o = request.render;
    // A longer text would be cut at 511 characters, and two requests that differ only after the
    // cut would look equal. Leave room when a field is added.
    char text[512];
    // Seventeen significant digits tell any two different doubles apart, so 0.1 must be parsed to
    // exactly the value the compiler gives it. A negative zero prints as -0 and so differs from 0.
    // The flags print as 0 or 1.
    std::snprintf(text, sizeof(text),
                  "%s %s %s frame %u rows %u columns %u region %d %.17g,%.17g,%.17g,%.17g "
                  "window %d %.17g/%.17g quality %d patient %d technique %d anonymize %d",
                  kinds[static_cast<int>(request.kind)], formats[static_cast<int>(o.format)], o.mimeType.c_str(),
                  o.frameNumber, o.rows, o.columns, o.hasRegion, o.region[0], o.region[1], o.region[2], o.region[3],
                  o.hasWindow, o.windowCenter, o.windowWidth, o.imageQuality, o.annotatePatient,
                  o.annotateTechnique, request.anonymize);
    return text;
  }

  // Sets only what the type asked for decides. The other fields keep the values of a new
  // WadoRequest, which makes those defaults part of what the parser is expected to deliver.
  WadoRequest Rendered(ImageFormat format, const std::string& mimeType)
  {
    WadoRequest request;
    request.kind = AnswerKind::Rendered;
    request.render.format = format;
    request.render.mimeType = mimeType;
    return request;
  }

  // Leaves the kind at its default, so the cases built on this also require that default to be
  // what a plain JPEG request parses to.
  WadoRequest Preview(const std::string& mimeType)
  {
    WadoRequest request;
    request.render.mimeType = mimeType;
    return request;
  }

  // The rendering options stay at their defaults, type included: for a DICOM answer the parser
  // must leave no trace of rendering parameters, valid or not.
  WadoRequest Dicom()
  {
    WadoRequest request;
    request.kind = AnswerKind::Dicom;
    return request;
  }

  WadoRequest Anonymized()
  {
    WadoRequest request = Dicom();
    request.anonymize = true;
    return request;
  }

  // The type of a document travels in the rendering options too, although nothing is rendered,
  // because that is where the request keeps the type to answer with.
  WadoRequest Document(const std::string& mimeType)
  {
    WadoRequest request;
    request.kind = AnswerKind::Document;
    request.render.mimeType = mimeType;
    return request;
  }

  // The rendered JPEG of a request without a content type, hence "image/jpg". Cases that ask for
  // "image/jpeg" call Rendered themselves, since the type asked for is kept.
  WadoRequest Jpeg()
  {
    return Rendered(ImageFormat::Jpeg, "image/jpg");
  }

  // Works on a copy and returns it, so calls can be nested inside a table. The change sees only
  // the rendering options, and anonymize, which lies outside them, is a separate argument. That
  // argument is written every time: a request that already had the flag loses it unless true is
  // passed again.
  template <typename Change>
  WadoRequest Changed(WadoRequest request, Change change, bool anonymize = false)
  {
    change(request.render);
    request.anonymize = anonymize;
    return request;
  }

  // Sets the flag along with the bounds, in the order of the parameter's text: "0.25,0.5,0.75,1.0"
  // puts 0.25 in region[0] and 1.0 in region[3]. Capturing by reference is fine because Changed
  // runs the lambda before this function returns.
  WadoRequest Region(double xmin, double ymin, double xmax, double ymax)
  {
    return Changed(Jpeg(), [&](RenderOptions& o) {
      o.hasRegion = true;
      o.region[0] = xmin;
      o.region[1] = ymin;
      o.region[2] = xmax;
      o.region[3] = ymax;
    });
  }

  // One flag stands for both numbers, since a centre without a width, or the reverse, is refused.
  WadoRequest Window(double center, double width)
  {
    return Changed(Jpeg(), [&](RenderOptions& o) {
      o.hasWindow = true;
      o.windowCenter = center;
      o.windowWidth = width;
    });
  }

  // Every rendering parameter, each at a value it refuses.
  const KelvaneContext::Arguments everyParameterInvalid{
    { "frameNumber", "0" }, { "rows", "-1" }, { "columns", "x" }, { "region", "1,1,0,0" },
    { "windowCenter", "nan" }, { "windowWidth", "0" }, { "imageQuality", "500" }, { "annotation", "everything" } };

  // The arguments are taken by value, so the shared constant keeps its content and several cases
  // can start from it. A content type already present is replaced.
  KelvaneContext::Arguments WithType(KelvaneContext::Arguments arguments, const std::string& contentType)
  {
    arguments["contentType"] = contentType;
    return arguments;
  }

  struct AcceptedCase
  {
    const char* name;
    // Handed to the parser as they are, without a query or a host, so a name appears at most once
    // here.
    KelvaneContext::Arguments arguments;
    WadoRequest expected;
  };

  void PrintTo(const AcceptedCase& c, std::ostream* os)
  {
    *os << c.name;
  }

  // Needs neither host nor store, since the parser works on the arguments alone; that is why it
  // does not derive from the fixture above.
  class WadoRequestParseTest : public testing::TestWithParam<AcceptedCase>
  {
  };

  TEST_P(WadoRequestParseTest, ReadsEveryField)
  {
    const AcceptedCase& c = GetParam();
    // Filled beforehand: every field must be set by the parse.
    WadoRequest request = Changed(Rendered(ImageFormat::Gif, "stale"), [](RenderOptions& o) {
      // The numbers here and below are ones that no case expects, for example frame 7 and quality
      // 3. A field the parser forgets to reset therefore shows up as a difference, even in the
      // cases that send no parameter at all.
      o.frameNumber = o.rows = o.columns = 7;
      o.hasRegion = o.hasWindow = o.annotatePatient = o.annotateTechnique = true;
      o.region[0] = o.windowCenter = o.windowWidth = 0.5;
      o.imageQuality = 3;
    });
    request.anonymize = true;
    std::string error;
    ASSERT_TRUE(ParseWadoRequest(request, error, c.arguments)) << error;
    // Comparing the descriptions shows both requests in full when they differ, with every field in
    // the same place.
    EXPECT_EQ(Describe(c.expected), Describe(request));
  }

  INSTANTIATE_TEST_SUITE_P(
    Cases, WadoRequestParseTest,
    testing::Values(
      AcceptedCase{ "Nothing", {}, Preview("image/jpg") },
      AcceptedCase{ "ImageJpg", { { "contentType", "image/jpg" } }, Preview("image/jpg") },
      AcceptedCase{ "ImageJpeg", { { "contentType", "image/jpeg" } }, Preview("image/jpeg") },
      AcceptedCase{ "Dicom", { { "contentType", "application/dicom" } }, Dicom() },
      AcceptedCase{ "DicomAnonymized", { { "contentType", "application/dicom" }, { "anonymize", "yes" } }, Anonymized() },
      AcceptedCase{ "DicomFromAListAnonymized", { { "contentType", "image/jp2,application/dicom" }, { "anonymize", "yes" } },
                    Anonymized() },
      AcceptedCase{ "PngAnonymized", { { "contentType", "image/png" }, { "anonymize", "yes" } },
                    Changed(Rendered(ImageFormat::Png, "image/png"), [](RenderOptions&) {}, true) },
      AcceptedCase{ "GifAnonymized", { { "contentType", "image/gif" }, { "anonymize", "yes" } },
                    Changed(Rendered(ImageFormat::Gif, "image/gif"), [](RenderOptions&) {}, true) },
      AcceptedCase{ "RenderedJpegAnonymizedWithTechnique",
                    { { "rows", "64" }, { "annotation", "technique" }, { "anonymize", "yes" } },
                    Changed(Jpeg(), [](RenderOptions& o) { o.rows = 64; o.annotateTechnique = true; }, true) },
      // The host's preview shows the identified object: the plugin draws the de-identified one.
      AcceptedCase{ "PreviewAnonymized", { { "anonymize", "yes" } }, Changed(Jpeg(), [](RenderOptions&) {}, true) },
      AcceptedCase{ "ImageJpegAnonymized", { { "contentType", "image/jpeg" }, { "anonymize", "yes" } },
                    Changed(Rendered(ImageFormat::Jpeg, "image/jpeg"), [](RenderOptions&) {}, true) },
      AcceptedCase{ "DicomIgnoresInvalidParameters", WithType(everyParameterInvalid, "application/dicom"), Dicom() },
      AcceptedCase{ "DicomIgnoresValidParameters",
                    { { "contentType", "application/dicom" }, { "frameNumber", "2" }, { "rows", "64" } }, Dicom() },
      AcceptedCase{ "DicomFirstInAListIgnoresParameters", WithType(everyParameterInvalid, "application/dicom,image/png"),
                    Dicom() },
      AcceptedCase{ "IgnoredParameters",
                    { { "charset", "UTF-8" }, { "presentationUID", "not a uid" }, { "presentationSeriesUID", "" },
                      { "transferSyntax", "*" }, { "requestType", "WADO" } },
                    Preview("image/jpg") },
      AcceptedCase{ "NamesAreCaseSensitive",
                    { { "FrameNumber", "0" }, { "ROWS", "0" }, { "Region", "" }, { "imagequality", "0" },
                      { "contenttype", "text/html" }, { "rows ", "0" } },
                    Preview("image/jpg") },
      AcceptedCase{ "QualityOf100StillRenders", { { "imageQuality", "100" } }, Jpeg() },
      AcceptedCase{ "FirstFrameStillRenders", { { "frameNumber", "1" } },
                    Changed(Jpeg(), [](RenderOptions& o) { o.frameNumber = 1; }) },
      AcceptedCase{ "WeasisThumbnail",
                    { { "contentType", "image/jpeg" }, { "imageQuality", "75" }, { "rows", "256" }, { "columns", "256" } },
                    Changed(Rendered(ImageFormat::Jpeg, "image/jpeg"),
                            [](RenderOptions& o) { o.imageQuality = 75; o.rows = o.columns = 256; }) },
      AcceptedCase{ "RecordThumbnail", { { "rows", "128" }, { "columns", "128" }, { "imageQuality", "50" } },
                    Changed(Jpeg(), [](RenderOptions& o) { o.imageQuality = 50; o.rows = o.columns = 128; }) },
      AcceptedCase{ "FrameWithLeadingZeros", { { "frameNumber", "0012" } },
                    Changed(Jpeg(), [](RenderOptions& o) { o.frameNumber = 12; }) },
      AcceptedCase{ "LargestFrame", { { "frameNumber", "4294967295" } },
                    Changed(Jpeg(), [](RenderOptions& o) { o.frameNumber = 4294967295u; }) },
      AcceptedCase{ "SidesAtTheBounds", { { "rows", "8192" }, { "columns", "1" } },
                    Changed(Jpeg(), [](RenderOptions& o) { o.rows = maximumAnswerSide; o.columns = 1; }) },
      AcceptedCase{ "OnlyColumns", { { "columns", "300" } }, Changed(Jpeg(), [](RenderOptions& o) { o.columns = 300; }) },
      AcceptedCase{ "WholeRegion", { { "region", "0,0,1,1" } }, Region(0, 0, 1, 1) },
      AcceptedCase{ "Region", { { "region", "0.25,0.5,0.75,1.0" } }, Region(0.25, 0.5, 0.75, 1.0) },
      AcceptedCase{ "RegionInEveryForm", { { "region", "+0.1,2e-1,5E-1,1.0e+0" } }, Region(0.1, 0.2, 0.5, 1.0) },
      AcceptedCase{ "RegionNegativeZero", { { "region", "-0,-0.0,1,1" } }, Region(-0.0, -0.0, 1, 1) },
      AcceptedCase{ "LungWindow", { { "windowCenter", "-600" }, { "windowWidth", "1500" } }, Window(-600, 1500) },
      AcceptedCase{ "NarrowestWindow", { { "windowCenter", "40.5" }, { "windowWidth", "1" } }, Window(40.5, 1) },
      AcceptedCase{ "WindowWithExponents", { { "windowCenter", "1e3" }, { "windowWidth", "+2.5E2" } }, Window(1000, 250) },
      AcceptedCase{ "LowestQuality", { { "imageQuality", "1" } },
                    Changed(Jpeg(), [](RenderOptions& o) { o.imageQuality = 1; }) },
      AcceptedCase{ "Patient", { { "annotation", "patient" } },
                    Changed(Jpeg(), [](RenderOptions& o) { o.annotatePatient = true; }) },
      AcceptedCase{ "Technique", { { "annotation", "technique" } },
                    Changed(Jpeg(), [](RenderOptions& o) { o.annotateTechnique = true; }) },
      AcceptedCase{ "BothAnnotations", { { "annotation", "technique,patient" } },
                    Changed(Jpeg(), [](RenderOptions& o) { o.annotatePatient = o.annotateTechnique = true; }) },
      AcceptedCase{ "RepeatedAnnotation", { { "annotation", "patient,patient" } },
                    Changed(Jpeg(), [](RenderOptions& o) { o.annotatePatient = true; }) },
      AcceptedCase{ "Png", { { "contentType", "image/png" } }, Rendered(ImageFormat::Png, "image/png") },
      AcceptedCase{ "Gif", { { "contentType", "image/gif" } }, Rendered(ImageFormat::Gif, "image/gif") },
      AcceptedCase{ "GifOfAFrame", { { "contentType", "image/gif" }, { "frameNumber", "3" } },
                    Changed(Rendered(ImageFormat::Gif, "image/gif"), [](RenderOptions& o) { o.frameNumber = 3; }) },
      AcceptedCase{ "FirstOfAList", { { "contentType", "image/png, image/jpeg" } }, Rendered(ImageFormat::Png, "image/png") },
      AcceptedCase{ "FirstGivableOfAList", { { "contentType", "image/jp2 , image/gif" } },
                    Rendered(ImageFormat::Gif, "image/gif") },
      AcceptedCase{ "SkipsTypesWithParametersAndWildcards", { { "contentType", "image/png;q=1,*/*,image/jpeg" } },
                    Preview("image/jpeg") },
      AcceptedCase{ "JpegFirstIsThePreview", { { "contentType", "image/jpeg,application/dicom" } }, Preview("image/jpeg") },
      AcceptedCase{ "DicomAfterAnUnknownType", { { "contentType", "text/rtf,application/dicom" } }, Dicom() },
      AcceptedCase{ "Pdf", { { "contentType", "application/pdf" } }, Document("application/pdf") },
      AcceptedCase{ "Xml", { { "contentType", "text/xml" } }, Document("text/xml") },
      AcceptedCase{ "Html", { { "contentType", "text/html" } }, Document("text/html") },
      AcceptedCase{ "PlainText", { { "contentType", "text/plain" } }, Document("text/plain") },
      AcceptedCase{ "HtmlIgnoresRenderingParameters", WithType(everyParameterInvalid, "text/html"),
                    Document("text/html") },
      AcceptedCase{ "PlainTextIgnoresCharset", { { "contentType", "text/plain" }, { "charset", "iso-8859-1" } },
                    Document("text/plain") },
      AcceptedCase{ "PdfAfterAnUnknownType", { { "contentType", "text/rtf, application/pdf,application/dicom" } },
                    Document("application/pdf") },
      AcceptedCase{ "DicomBeforeXml", { { "contentType", "application/dicom,text/xml" } }, Dicom() },
      AcceptedCase{ "PdfIgnoresInvalidParameters", WithType(everyParameterInvalid, "application/pdf"),
                    Document("application/pdf") },
      AcceptedCase{ "EmptyItemsAreSkipped", { { "contentType", ",, image/jpg" } }, Preview("image/jpg") },
      AcceptedCase{ "ListOfJpegWithAParameter", { { "contentType", "image/webp,image/jpg" }, { "imageQuality", "80" } },
                    Changed(Jpeg(), [](RenderOptions& o) { o.imageQuality = 80; }) },
      AcceptedCase{ "Everything",
                    { { "contentType", "image/png" }, { "frameNumber", "2" }, { "rows", "100" }, { "columns", "50" },
                      { "region", "0.1,0.2,0.9,0.8" }, { "windowCenter", "40" }, { "windowWidth", "400" },
                      { "imageQuality", "90" }, { "annotation", "patient,technique" } },
                    Changed(Rendered(ImageFormat::Png, "image/png"), [](RenderOptions& o) {
                      // All options are sent at once, with different numbers for fields that could
                      // be mixed up: 100 rows but 50 columns, and four different bounds for the
                      // region.
                      o.frameNumber = 2;
                      o.rows = 100;
                      o.columns = 50;
                      o.hasRegion = true;
                      o.region[0] = 0.1; o.region[1] = 0.2; o.region[2] = 0.9; o.region[3] = 0.8;
                      o.hasWindow = true;
                      o.windowCenter = 40;
                      o.windowWidth = 400;
                      o.imageQuality = 90;
                      o.annotatePatient = o.annotateTechnique = true;
                    }) }),
    [](const testing::TestParamInfo<AcceptedCase>& info) { return std::string(info.param.name); });


  TEST(WadoRequestParse, ARefusalLeavesTheRequestAsItWas)
  {
    // Starts from a DICOM request, which differs from a new one, so that a reset would show as
    // well. The rows are valid and only the quality is wrong: a parser that filled the request as
    // it went could leave 300 rows behind, or another kind, before it fails.
    WadoRequest request = Dicom();
    std::string error;
    EXPECT_FALSE(ParseWadoRequest(request, error, { { "rows", "300" }, { "imageQuality", "0" } }));
    EXPECT_EQ(Invalid("imageQuality", "0", quality), error);
    EXPECT_EQ(Describe(Dicom()), Describe(request));
  }


  // The stored object, whatever rendering parameters come with it.
  class WadoDicomParametersTest : public WadoParameterTest, public testing::WithParamInterface<const char*>
  {
  };

  TEST_P(WadoDicomParametersTest, AnswersTheStoredBytesUnchanged)
  {
    Query::Pairs extra{ { "contentType", GetParam() } };
    // Adds the wrong value of each rendering parameter. Any one of them would refuse a rendered
    // answer, so the success below shows that they are not even checked here.
    for (const auto& pair : everyParameterInvalid)
    {
      extra.push_back(pair);
    }
    // The first pass sends the wrong values alone. The second repeats the same names with valid
    // values, so that neither a valid value nor a name given twice can turn the answer into a
    // rendered one.
    for (const Query::Pairs& more : { Query::Pairs{},
                                      Query::Pairs{ { "frameNumber", "2" }, { "rows", "64" }, { "columns", "64" },
                                                    { "region", "0,0,0.5,0.5" }, { "windowCenter", "40" },
                                                    { "windowWidth", "400" }, { "imageQuality", "50" },
                                                    { "annotation", "patient" } } })
    {
      Query::Pairs pairs = With("1.1.1", extra);
      pairs.insert(pairs.end(), more.begin(), more.end());
      // Each pass is judged on its own: without this the second would find two answers and two
      // sets of log lines.
      host_.ClearCalls();
      EXPECT_EQ(0, Run(pairs));
      EXPECT_EQ(Prologue("1", "1.1", "1.1.1"), host_.Logs());
      const std::vector<Answer> answers = host_.Answers();
      ASSERT_EQ(1u, answers.size());
      EXPECT_EQ("application/dicom", answers[0].mimeType);
      // A plain truth check keeps the binary bodies out of the failure message, which EXPECT_EQ
      // would print.
      EXPECT_TRUE(answers[0].body == dicom_) << "the body differs from the stored object";
      EXPECT_FALSE(FetchedThePreview());
    }
  }

  // DICOM alone, first in a list before a type that could also be given, and after one that
  // cannot. In each case it is the first type that can be given.
  INSTANTIATE_TEST_SUITE_P(Types, WadoDicomParametersTest,
                           testing::Values("application/dicom", "application/dicom, image/png",
                                           "image/jp2,application/dicom"));


  // Requests without a rendering parameter: the preview, byte for byte.
  struct PreviewCase
  {
    // WadoJpegTests.cpp has another struct called PreviewCase. Both lie in unnamed namespaces, so
    // they are separate types and may differ.
    const char* name;
    Query::Pairs extra;
    const char* mimeType;
    size_t looks = 0;  // fetches of the object to choose among the list's types
  };

  void PrintTo(const PreviewCase& c, std::ostream* os)
  {
    *os << c.name;
  }

  class WadoPreviewParametersTest : public WadoParameterTest, public testing::WithParamInterface<PreviewCase>
  {
  };

  TEST_P(WadoPreviewParametersTest, AnswersTodaysPreview)
  {
    // The body to compare with is rendered in the same test from a request without extra
    // parameters, so it need not be stored and follows any change to the encoder or the banner.
    const std::string expected = RenderedBody();
    // Two empty bodies would compare as equal, so the reference must hold something before it is
    // worth comparing with.
    ASSERT_FALSE(expected.empty());
    // Forgets the reference request, so that the log, the single answer and the number of object
    // fetches below belong to the second request alone.
    host_.ClearCalls();
    EXPECT_EQ(0, Run(With("1.1.1", GetParam().extra)));
    EXPECT_EQ(Prologue("1", "1.1", "1.1.1"), host_.Logs());
    const std::vector<Answer> answers = host_.Answers();
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ(GetParam().mimeType, answers[0].mimeType);
    EXPECT_TRUE(answers[0].body == expected) << "other bytes than the preview without parameters";
    // Looking at the object costs a fetch, so the number is held exactly: 1 for a list that offers
    // DICOM beside JPEG, and 0 where there is nothing to choose between.
    EXPECT_EQ(GetParam().looks, host_.CallsWithCode(_KelvanePluginService_GetDicomForInstance).size());
  }

  // The misspelt names carry values such as FrameNumber=0, which would be refused under the right
  // name, so an answer proves that they were not read. In "image/jp2, image/jpeg" only the second
  // type can be given, and no look at the object is needed.
  INSTANTIATE_TEST_SUITE_P(
    Cases, WadoPreviewParametersTest,
    testing::Values(
      PreviewCase{ "IgnoredParameters",
                   { { "charset", "ISO_IR 100" }, { "presentationUID", "1.2.3" }, { "presentationSeriesUID", "1.2" },
                     { "unknown", "0" } },
                   "image/jpg" },
      PreviewCase{ "ParametersInOtherCase", { { "FrameNumber", "0" }, { "Rows", "9" }, { "ImageQuality", "1" } },
                   "image/jpg" },
      PreviewCase{ "JpegInAList", { { "contentType", "image/jp2, image/jpeg" } }, "image/jpeg" },
      // An object without pixels would be given as DICOM: this one is looked at.
      PreviewCase{ "JpegBeforeDicom", { { "contentType", "image/jpg,application/dicom" } }, "image/jpg", 1 }),
    [](const testing::TestParamInfo<PreviewCase>& info) { return std::string(info.param.name); });


  // Whatever the renderer then does, these requests pass the checks and do
  // not take the preview's path.
  class WadoRenderedDispatchTest : public WadoParameterTest, public testing::WithParamInterface<Query::Pairs>
  {
  };

  TEST_P(WadoRenderedDispatchTest, PassesTheChecksAndLeavesThePreviewAlone)
  {
    // The result is kept but not required to be 0: these cases are about which path a request
    // takes, and either outcome is accepted as long as the answers agree with it.
    const int32_t result = Run(With("1.1.1", GetParam()));
    const std::vector<LogLine> logs = host_.Logs();
    const std::vector<LogLine> prologue = Prologue("1", "1.1", "1.1.1");
    // Must stop the test when the log is too short, because std::equal below reads as many lines
    // from it as the prologue has.
    ASSERT_GE(logs.size(), prologue.size());
    EXPECT_TRUE(std::equal(prologue.begin(), prologue.end(), logs.begin()));
    for (const LogLine& line : logs)
    {
      EXPECT_FALSE(StartsWith(line.message, "Invalid WADO parameter")) << line.message;
      EXPECT_FALSE(StartsWith(line.message, "Unsupported WADO content type")) << line.message;
    }
    // The preview was set up and could have been fetched, so its absence among the GETs shows that
    // the request took the other path.
    EXPECT_FALSE(FetchedThePreview());
    // Ties the answer to the result: success comes with exactly one answer, and a failure must not
    // have sent any.
    EXPECT_EQ(result == 0 ? 1u : 0u, host_.Answers().size());
  }

  // Each request has one reason to leave the preview: a single parameter, a type other than JPEG,
  // or a JPEG type together with a number of rows. Frame 1 and quality 100 are here because they
  // are the values most easily taken for no request at all.
  INSTANTIATE_TEST_SUITE_P(
    Requests, WadoRenderedDispatchTest,
    testing::Values(Query::Pairs{ { "frameNumber", "1" } }, Query::Pairs{ { "imageQuality", "100" } },
                    Query::Pairs{ { "contentType", "image/png" } }, Query::Pairs{ { "contentType", "image/gif" } },
                    Query::Pairs{ { "contentType", "image/jpeg" }, { "rows", "16" } }));
}
