// A contentType list through the whole handler against the fake host: the
// answer is that of the first type the object can give, exactly as that
// type alone gives it, and the object is fetched once more only when the
// list's types are given by objects of different kinds.
#include "DicomFixtures.h"
#include "JpegFixture.h"
#include "SampleFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace
{
  enum class Object
  {
    Image,       // pydicom's CT_small.dcm
    Report,      // pydicom's reportsi.dcm
    Pdf,         // an encapsulated PDF
    Unreadable   // bytes DCMTK cannot read
  };

  // A case names only the kind of object; its bytes are made here when the test runs.
  std::string Bytes(Object object)
  {
    switch (object)
    {
      case Object::Image:
        return ReadSampleDicom("CT_small.dcm");
      case Object::Report:
        return ReadSampleDicom("reportsi.dcm");
      case Object::Pdf:
        return EncapsulatedDocumentFile("1.2.840.10008.5.1.4.1.1.104.1", "application/pdf",
                                        "%PDF-1.4\ntrailer<<>>\n%%EOF\n");
      case Object::Unreadable:
        break;
    }
    // Object::Unreadable leaves the switch to reach this return. A list that needs a look inside
    // these bytes is refused with the reason they could not be read, not with the NoneOf text.
    return GeneratedDicom();
  }

  // The two pointers give three sorts of case. Both set: answered as the single type is. Only
  // mimeType null: refused in the words of that single type, as "text/html,text/plain" of an image
  // is. Both null: refused with an error about the whole list. The error field is read only when
  // mimeType is null.
  struct ChoiceCase
  {
    const char* name;
    Object object;
    const char* contentType;
    Query::Pairs extra;
    const char* alone;     // the single type answered the same way; null: none is
    const char* mimeType;  // of the answer; null: refused
    std::string error;     // the one error line of a refusal
    bool looks;            // the object is fetched once more to choose
  };

  // GoogleTest finds this by argument-dependent lookup and prints a failing case by its name.
  void PrintTo(const ChoiceCase& c, std::ostream* os)
  {
    *os << c.name;
  }

  // Holds its own copies of what the host recorded, so the outcome for the list survives the
  // second request of the same test.
  struct Outcome
  {
    int32_t result;
    std::vector<Answer> answers;
    std::vector<LogLine> logs;
    std::vector<ServiceCall> calls;
  };

  // Every recorded call in a comparable form.
  std::vector<std::string> Describe(const std::vector<ServiceCall>& calls)
  {
    // One string for each call, in call order, so a failed comparison shows which call differs. A
    // body enters by its size alone; the test compares the answer's bytes separately.
    std::vector<std::string> lines;
    for (const ServiceCall& call : calls)
    {
      lines.push_back(std::to_string(call.code) + " " + std::to_string(call.result) + " " + call.message + " " +
                      call.uri + " " + call.instanceId + " " + call.mimeType + " " + std::to_string(call.bodySize));
    }
    return lines;
  }

  bool IsDicomFetch(const ServiceCall& call)
  {
    return call.code == _KelvanePluginService_GetDicomForInstance;
  }

  // JpegTest already is a GoogleTest fixture, so only the parameter interface is added:
  // TestWithParam would bring in testing::Test a second time.
  class ContentTypeChoiceTest : public JpegTest, public testing::WithParamInterface<ChoiceCase>
  {
  protected:
    void SetUp() override
    {
      JpegTest::SetUp();
      SetPreview(EncodePng(Uniform(48, 40, { 90, 160, 30 })));
    }

    // Both requests of a test go through here with the same instance and the same extra pairs, so
    // contentType is all that differs between them.
    Outcome Ask(const char* contentType)
    {
      Query::Pairs pairs = WadoPairs("1", "1.1", "1.1.1", contentType);
      pairs.insert(pairs.end(), GetParam().extra.begin(), GetParam().extra.end());
      // The outcome must hold this request's records only; otherwise the second Ask would include
      // those of the first and the comparison would fail.
      host_.ClearCalls();
      Outcome outcome;
      outcome.result = Run(pairs);
      outcome.answers = host_.Answers();
      outcome.logs = host_.Logs();
      outcome.calls = host_.Calls();
      return outcome;
    }
  };

  // Asks for the list and checks the outcome against the case, takes the look out of the recorded
  // calls, then asks for the single type and expects the same calls, logs and answer.
  TEST_P(ContentTypeChoiceTest, AnswersAsTheFirstTypeTheObjectGives)
  {
    const ChoiceCase& c = GetParam();
    host_.SetDicom("i1", Bytes(c.object));
    const Outcome listed = Ask(c.contentType);
    if (c.mimeType == nullptr)
    {
      EXPECT_EQ(-1, listed.result);
      EXPECT_TRUE(listed.answers.empty());
      EXPECT_EQ(PrologueThen("1", "1.1", "1.1.1", { Error(c.error) }), listed.logs);
    }
    else
    {
      EXPECT_EQ(0, listed.result);
      // Asserted, not just expected, because the next check reads answers[0].
      ASSERT_EQ(1u, listed.answers.size());
      EXPECT_EQ(c.mimeType, listed.answers[0].mimeType);
      EXPECT_EQ(Prologue("1", "1.1", "1.1.1"), listed.logs);
    }

    // A copy, since the look is erased from it while the listed outcome stays as recorded.
    std::vector<ServiceCall> calls = listed.calls;
    // The first fetch of the DICOM file counts as the look; a later one belongs to giving the
    // answer.
    const std::vector<ServiceCall>::iterator look = std::find_if(calls.begin(), calls.end(), IsDicomFetch);
    if (c.looks)
    {
      ASSERT_NE(calls.end(), look) << "the object was not looked at";
      EXPECT_EQ("i1", look->instanceId);
      // Only one fetch is removed. A second look would stay in the list and show up as a
      // difference from the single type's calls. Where no look is expected nothing is removed, so
      // an unneeded one shows up the same way.
      calls.erase(look);
    }
    // No single type is refused in these words, so there is nothing to compare with; it remains to
    // check that the refusal came without another fetch.
    if (c.alone == nullptr)
    {
      EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), IsDicomFetch)) << "fetched past the look";
      return;
    }
    // The same calls, answer and lines as the type alone, the look aside.
    const Outcome alone = Ask(c.alone);
    EXPECT_EQ(Describe(alone.calls), Describe(calls));
    EXPECT_EQ(alone.result, listed.result);
    EXPECT_EQ(alone.logs, listed.logs);
    ASSERT_EQ(alone.answers.size(), listed.answers.size());
    // When both were refused there is no answer to index; the sizes are already known to be equal.
    if (!alone.answers.empty())
    {
      EXPECT_EQ(alone.answers[0].mimeType, listed.answers[0].mimeType);
      // Compared inside EXPECT_TRUE so that a failure does not print whole image or DICOM bodies.
      EXPECT_TRUE(alone.answers[0].body == listed.answers[0].body) << "other bytes than " << c.alone << " alone";
    }
  }

  // The list is quoted as the query gave it, blanks included, as in "text/plain,
  // image/gif,text/xml".
  std::string NoneOf(const std::string& list)
  {
    return "Cannot give this instance as any of " + list + ": it can give none of these types";
  }

  const Query::Pairs noMore;

  // Take HtmlOrDicomOfAnImage: text/html needs a report and the object is an image, so after one
  // look the answer is application/dicom, with otherwise the same calls as that type alone. In
  // JpegOrJpgOfAnImage image/jp2 is passed over, and the two types left are given by the same
  // objects, so image/jpeg is chosen without a look. Each name becomes part of a test name, so it
  // must be unique and made of letters, digits or underscores.
  INSTANTIATE_TEST_SUITE_P(
    Lists, ContentTypeChoiceTest,
    testing::Values(
      ChoiceCase{ "HtmlOrDicomOfAnImage", Object::Image, "text/html,application/dicom", noMore, "application/dicom",
                  "application/dicom", "", true },
      ChoiceCase{ "HtmlOrDicomOfAReport", Object::Report, "text/html,application/dicom", noMore, "text/html",
                  "text/html; charset=utf-8", "", true },
      ChoiceCase{ "PdfOrPngOfAnImage", Object::Image, "application/pdf,image/png", noMore, "image/png", "image/png",
                  "", true },
      ChoiceCase{ "PngOrPdfOfAPdf", Object::Pdf, "image/png,application/pdf", noMore, "application/pdf",
                  "application/pdf", "", true },
      ChoiceCase{ "XmlOrPdfOfAPdf", Object::Pdf, "text/xml, application/pdf", noMore, "application/pdf",
                  "application/pdf", "", true },
      ChoiceCase{ "JpegOrPlainOfAReport", Object::Report, "image/jpeg , text/plain", noMore, "text/plain",
                  "text/plain; charset=utf-8", "", true },
      ChoiceCase{ "JpegOrDicomOfAReport", Object::Report, "image/jpeg,application/dicom", noMore,
                  "application/dicom", "application/dicom", "", true },
      ChoiceCase{ "PngOrDicomOfAnUnreadableObject", Object::Unreadable, "image/png,application/dicom", noMore,
                  "application/dicom", "application/dicom", "", true },
      // The rest of the query is read for the type chosen.
      ChoiceCase{ "PlainOrPngOfAnImageWithRows", Object::Image, "text/plain,image/png", { { "rows", "64" } },
                  "image/png", "image/png", "", true },
      ChoiceCase{ "HtmlOrDicomOfAnImageTranscoded", Object::Image, "text/html,application/dicom",
                  { { "transferSyntax", "1.2.840.10008.1.2" } }, "application/dicom", "application/dicom", "", true },
      ChoiceCase{ "PngWithRowsOrDicomOfAReport", Object::Report, "image/png,application/dicom",
                  { { "rows", "0" } }, "application/dicom", "application/dicom", "", true },
      // What every object gives, first: not looked at.
      ChoiceCase{ "DicomOrHtmlOfAReport", Object::Report, "application/dicom,text/html", noMore,
                  "application/dicom", "application/dicom", "", false },
      // Types given by the same objects: the first, not looked at.
      ChoiceCase{ "PngOrGifOfAnImage", Object::Image, "image/png,image/gif", noMore, "image/png", "image/png", "",
                  false },
      ChoiceCase{ "JpegOrJpgOfAnImage", Object::Image, "image/jp2,image/jpeg,image/jpg", noMore, "image/jpeg",
                  "image/jpeg", "", false },
      ChoiceCase{ "HtmlOrPlainOfAnImage", Object::Image, "text/html,text/plain", noMore, "text/html", nullptr,
                  "Cannot give this instance as text/html: it is not a structured report", false },
      ChoiceCase{ "UnknownOrHtmlOfAnImage", Object::Image, "image/jp2,text/html", noMore, "text/html", nullptr,
                  "Cannot give this instance as text/html: it is not a structured report", false },
      // Nothing of the list is given by this object.
      ChoiceCase{ "HtmlOrPdfOfAnImage", Object::Image, "text/html,application/pdf", noMore, nullptr, nullptr,
                  NoneOf("text/html,application/pdf"), true },
      ChoiceCase{ "PlainGifOrXmlOfAPdf", Object::Pdf, "text/plain, image/gif,text/xml", noMore, nullptr, nullptr,
                  NoneOf("text/plain, image/gif,text/xml"), true },
      ChoiceCase{ "HtmlOrPngOfAnUnreadableObject", Object::Unreadable, "text/html,image/png", noMore, nullptr,
                  nullptr, "Cannot give this instance as any of text/html,image/png: an element's value runs past the end of the object", true }),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });
}
