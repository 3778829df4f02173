// Conditional requests in-process: every header against one answer of a
// known tag and date, in the order the conditions are weighed.
#include "Http/Conditional.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
  // 1994-11-06 08:49:37 UTC, the example date of the HTTP standard.
  const int64_t modified = 784111777;
  // The same instant as modified, in text. Its two neighbours lie one second to either side, to
  // catch a comparison that is off by one.
  const char* const imfDate = "Sun, 06 Nov 1994 08:49:37 GMT";
  const char* const secondBefore = "Sun, 06 Nov 1994 08:49:36 GMT";
  const char* const secondAfter = "Sun, 06 Nov 1994 08:49:38 GMT";
  // The quotes are part of the tag, so a bare v1 in a header is no match.
  const char* const tag = "\"v1\"";

  // A missing header reads as empty, which lets the tests expect "" where none may be sent.
  std::string Header(const HttpAnswer& answer, const std::string& name)
  {
    for (const auto& header : answer.headers)
    {
      if (header.first == name)
      {
        return header.second;
      }
    }
    return std::string();
  }

  // The body is ten bytes long, which is the total in "bytes 0-3/10". A modifiedSeconds of 0
  // stands for an answer without a date.
  HttpAnswer Answer(int64_t modifiedSeconds)
  {
    HttpAnswer answer;
    answer.status = 200;
    answer.body = "0123456789";
    answer.mimeType = "application/dicom";
    answer.entityTag = tag;
    answer.modifiedSeconds = modifiedSeconds;
    return answer;
  }

  // The expected status also picks which further checks the row gets.
  struct Case
  {
    const char* name;
    HttpRequest request;
    int64_t modifiedSeconds;
    unsigned status;
  };

  HttpRequest Get()
  {
    HttpRequest request;
    request.method = "GET";
    request.target = "/instances/x/file";
    return request;
  }

  // The request is taken by value, so plain and ranged stay as they are and calls can be nested to
  // set several headers. The member pointer says which header to fill.
  HttpRequest With(HttpRequest request, std::string HttpRequest::*field, const std::string& value)
  {
    request.*field = value;
    return request;
  }

  // These constants are built from top to bottom: ranged copies plain, and the table below uses
  // both, so their order matters.
  const HttpRequest plain = Get();
  const HttpRequest ranged = With(plain, &HttpRequest::range, "bytes=0-3");
  const auto ifMatch = &HttpRequest::ifMatch;
  const auto ifUnmodifiedSince = &HttpRequest::ifUnmodifiedSince;
  const auto ifNoneMatch = &HttpRequest::ifNoneMatch;
  const auto ifRange = &HttpRequest::ifRange;

  // If-Match compares strongly, so W/"v1" gives 412, while If-None-Match compares weakly and gives
  // 304 for the same text. A failed If-Range is no error: the range is dropped and the whole body
  // goes out with 200. Rows with two headers show which one decides.
  const Case cases[] = {
    {"no condition", plain, modified, 200},
    {"If-Match its tag", With(plain, ifMatch, tag), modified, 200},
    {"If-Match another", With(plain, ifMatch, "\"v2\""), modified, 412},
    {"If-Match its tag, weak", With(plain, ifMatch, "W/\"v1\""), modified, 412},
    {"If-Match a list holding it", With(plain, ifMatch, "\"v2\", \"v1\""), modified, 200},
    {"If-Match a tag with a comma, then it", With(plain, ifMatch, "\"a,b\",\"v1\""), modified, 200},
    {"If-Match a tag holding its text", With(plain, ifMatch, "\"x,\"v1\"\""), modified, 412},
    {"If-Match *", With(plain, ifMatch, "*"), modified, 200},
    {"If-Match no tag at all", With(plain, ifMatch, "v1"), modified, 412},
    {"If-Match, failed, beats Range", With(ranged, ifMatch, "\"v2\""), modified, 412},
    {"If-Match, failed, beats If-None-Match", With(With(plain, ifMatch, "\"v2\""), ifNoneMatch, tag),
     modified, 412},
    {"If-Unmodified-Since its date", With(plain, ifUnmodifiedSince, imfDate), modified, 200},
    {"If-Unmodified-Since a second before", With(plain, ifUnmodifiedSince, secondBefore), modified, 412},
    {"If-Unmodified-Since a second after", With(plain, ifUnmodifiedSince, secondAfter), modified, 200},
    {"If-Unmodified-Since before, RFC 850",
     With(plain, ifUnmodifiedSince, "Sunday, 06-Nov-94 08:49:36 GMT"), modified, 412},
    {"If-Unmodified-Since before, asctime", With(plain, ifUnmodifiedSince, "Sun Nov  6 08:49:36 1994"),
     modified, 412},
    {"If-Unmodified-Since no date", With(plain, ifUnmodifiedSince, "yesterday"), modified, 200},
    {"If-Unmodified-Since, no Last-Modified", With(plain, ifUnmodifiedSince, secondBefore), 0, 200},
    {"If-Match decides before If-Unmodified-Since",
     With(With(plain, ifMatch, tag), ifUnmodifiedSince, secondBefore), modified, 200},
    {"If-None-Match its tag", With(plain, ifNoneMatch, tag), modified, 304},
    {"If-None-Match its tag, weak", With(plain, ifNoneMatch, "W/\"v1\""), modified, 304},
    {"If-None-Match another", With(plain, ifNoneMatch, "\"v2\""), modified, 200},
    {"Range", ranged, modified, 206},
    {"If-Range its tag", With(ranged, ifRange, tag), modified, 206},
    {"If-Range its tag, weak", With(ranged, ifRange, "W/\"v1\""), modified, 200},
    {"If-Range another tag", With(ranged, ifRange, "\"v2\""), modified, 200},
    // A date is no strong validator, even this very one.
    {"If-Range its date", With(ranged, ifRange, imfDate), modified, 200},
    {"If-Range another date", With(ranged, ifRange, secondBefore), modified, 200},
    {"If-Match its tag, Range", With(ranged, ifMatch, tag), modified, 206},
  };

  TEST(Conditions, TableOfRequests)
  {
    for (const Case& test : cases)
    {
      SCOPED_TRACE(test.name);
      // ApplyConditions changes the answer in place, so each row needs a fresh one.
      HttpAnswer answer = Answer(test.modifiedSeconds);
      ApplyConditions(test.request, answer);
      EXPECT_EQ(answer.status, test.status);
      // The switch goes by the expected status; a wrong actual one has been reported just above.
      switch (test.status)
      {
        case 200:
          // Rows that sent a Range and lost it to If-Range come here too, so the full body and the
          // missing Content-Range matter.
          EXPECT_EQ(answer.body, "0123456789");
          EXPECT_EQ(Header(answer, "ETag"), tag);
          // The row with modifiedSeconds 0 expects no Last-Modified at all.
          EXPECT_EQ(Header(answer, "Last-Modified"), test.modifiedSeconds > 0 ? imfDate : "");
          EXPECT_EQ(Header(answer, "Content-Range"), "");
          break;
        case 206:
          EXPECT_EQ(Header(answer, "Content-Range"), "bytes 0-3/10");
          EXPECT_EQ(answer.offset, 0u);
          // Both ends of bytes=0-3 count, so the length is 3 - 0 + 1 = 4, starting at offset 0.
          EXPECT_EQ(answer.length, 4u);
          break;
        case 304:
          // A 304 drops the body but keeps the tag, by which the client knows its stored copy.
          EXPECT_EQ(answer.body, "");
          EXPECT_EQ(Header(answer, "ETag"), tag);
          break;
        case 412:
          EXPECT_EQ(answer.mimeType, "text/plain");
          // The refusal has a text of its own, and none of the file's content may remain in it.
          EXPECT_EQ(answer.body.find("0123456789"), std::string::npos);
          break;
        default:
          break;
      }
    }
  }

  // The request carries both a failing If-Match and a Range. A GET with these gets 412, so an
  // untouched 200 shows that neither header was weighed.
  TEST(Conditions, OnlyGetAndHeadAnswersAreWeighed)
  {
    for (const char* method : {"POST", "PUT", "DELETE"})
    {
      SCOPED_TRACE(method);
      HttpRequest request = With(ranged, ifMatch, "\"v2\"");
      request.method = method;
      HttpAnswer answer = Answer(modified);
      ApplyConditions(request, answer);
      EXPECT_EQ(answer.status, 200u);
      EXPECT_EQ(answer.body, "0123456789");
    }
    HttpRequest head = With(plain, ifMatch, "\"v2\"");
    head.method = "HEAD";
    HttpAnswer answer = Answer(modified);
    ApplyConditions(head, answer);
    EXPECT_EQ(answer.status, 412u);
  }

  // FailsBeforeMethod sees the request alone and has no tag to compare with. So any listed tag
  // fails, even "v1", unless a * stands somewhere in the list. An empty header sets no condition,
  // and GET and HEAD pass because ApplyConditions weighs them once there is an answer.
  TEST(Conditions, OtherMethodsFailBeforeTheirRouteUnlessIfMatchIsStar)
  {
    struct MethodCase
    {
      const char* method;
      const char* ifMatch;
      bool fails;
    };
    const MethodCase methodCases[] = {
      {"POST", "\"v1\"", true},  {"PUT", "\"v2\", \"v1\"", true}, {"DELETE", "W/\"v1\"", true},
      {"POST", "*", false},      {"DELETE", "\"v1\", *", false},  {"POST", "", false},
      {"GET", "\"v2\"", false},  {"HEAD", "\"v2\"", false},
    };
    for (const MethodCase& test : methodCases)
    {
      SCOPED_TRACE(std::string(test.method) + " If-Match: " + test.ifMatch);
      // The bare ifMatch is the member pointer from above; test.ifMatch is the row's header text.
      HttpRequest request = With(plain, ifMatch, test.ifMatch);
      request.method = test.method;
      EXPECT_EQ(FailsBeforeMethod(request), test.fails);
    }
    EXPECT_EQ(PreconditionFailed().status, 412u);
  }

  TEST(HttpDate, TheThreeFormsAndNothingElse)
  {
    struct DateCase
    {
      const char* text;
      bool valid;
    };
    // The valid rows all name the same instant, so one expected value serves them. Spaces around a
    // date are allowed, but other text after it is not. The first two forms must end in GMT, while
    // the asctime form has no zone.
    const DateCase dateCases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", true},
      {"  Sun, 06 Nov 1994 08:49:37 GMT ", true},
      {"Sunday, 06-Nov-94 08:49:37 GMT", true},
      {"Sun Nov  6 08:49:37 1994", true},
      {"Sun, 06 Nov 1994 08:49:37", false},
      {"Sun, 06 Nov 1994 08:49:37 G", false},
      {"Sun, 06 Nov 1994 08:49:37 GMT|", false},
      {"Sun, 06 Nov 1994 08:49:37 UTC", false},
      {"Sun, 06 Nov 1994 25:49:37 GMT", false},
      {"Sun, 06 Foo 1994 08:49:37 GMT", false},
      {"Sunday, 06-Nov-94 08:49:37", false},
      {"Sun Nov  6 08:49:37", false},
      {"Sun, 06 Nov 1994 08:49:37 GMT and more", false},
      {"Sun, 06 Nov 1994 08:49 GMT", false},
      {"06 Nov 1994", false},
      {"784111777", false},
      {"", false},
    };
    for (const DateCase& test : dateCases)
    {
      SCOPED_TRACE(test.text);
      int64_t seconds = 0;
      EXPECT_EQ(ParseHttpDate(test.text, seconds), test.valid);
      if (test.valid)
      {
        // This also covers the two-digit year: 94 must be read as 1994. For refused texts the
        // value of seconds is left unchecked.
        EXPECT_EQ(seconds, modified);
      }
    }
  }
}
