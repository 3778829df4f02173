// The host's parsers of what a client sends: the query and path of a request
// target and the Range header, called in-process with what a running server
// would never be handed by an ordinary client.
#include "Http/ByteRange.h"
#include "Http/QueryString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
  // Three tables drive the query, path and range parsers row by row, and each row is traced by its
  // input so that a failure names it. Output variables are made anew for each row, so no row
  // depends on the one before. Query and path rows check the verdict, the output and that an error
  // text exists exactly when the target is refused. Range rows check the kind, and the bounds only
  // where a part is expected.
  struct QueryCase
  {
    const char* target;
    bool valid;
    // Expected pairs in the order they appear, repeats kept. A refused target expects none, so no
    // half-parsed list may be left behind.
    QueryArguments arguments;
  };

  // Splitting comes before decoding. "a=1&&b" gives "a=1", an empty piece that makes no pair, and
  // "b" with an empty value; "a=b=c" splits at its first '=' alone. A raw '+' is a space, while
  // "%2B" stays a plus.
  const QueryCase queryCases[] = {
    {"/wado", true, {}},
    {"/wado?", true, {}},
    {"/wado?a=1+2", true, {{"a", "1 2"}}},
    {"/wado?a+b=c", true, {{"a b", "c"}}},
    {"/wado?a=1%2B2", true, {{"a", "1+2"}}},
    {"/wado?a=1&a=2", true, {{"a", "1"}, {"a", "2"}}},
    {"/wado?a=1&&b", true, {{"a", "1"}, {"b", ""}}},
    {"/wado?a=b=c", true, {{"a", "b=c"}}},
    {"/wado?a=%c3%A9", true, {{"a", "\xc3\xa9"}}},
    {"/wado?a=%2F", true, {{"a", "/"}}},
    // A fragment ends the query, and a '?' inside one starts none.
    {"/wado?a=1#b=2", true, {{"a", "1"}}},
    {"/wado?a=1#", true, {{"a", "1"}}},
    {"/wado#x?a=1", true, {}},
    {"/wado?a=%231", true, {{"a", "#1"}}},
    {"/wado?a=%4", false, {}},
    {"/wado?a=%zz", false, {}},
    {"/wado?a=%", false, {}},
    {"/wado?a=%00", false, {}},
    {"/wado?%00=a", false, {}},
  };

  TEST(QueryString, TableOfTargets)
  {
    for (const QueryCase& test : queryCases)
    {
      SCOPED_TRACE(test.target);
      // Starts filled, so that a parser which only appended would fail even the rows that expect
      // no arguments.
      QueryArguments arguments{{"left", "over"}};
      std::string error;
      EXPECT_EQ(ParseQueryArguments(test.target, arguments, error), test.valid);
      EXPECT_EQ(arguments, test.arguments);
      EXPECT_EQ(error.empty(), test.valid) << error;
    }
  }

  // The length 11 counts nine characters up to 'b', the NUL and 'c'. Without it the string would
  // end at the NUL and the target would be the valid "/wado?a=b".
  TEST(QueryString, NulInsideTheRawQueryIsRefused)
  {
    // The table's C strings cannot hold a NUL: this one is built whole.
    const std::string target("/wado?a=b\0c", 11);
    QueryArguments arguments;
    std::string error;
    EXPECT_FALSE(ParseQueryArguments(target, arguments, error));
    EXPECT_TRUE(arguments.empty());
    EXPECT_NE(error.find("NUL"), std::string::npos) << error;
  }

  struct PathCase
  {
    const char* target;
    PathDecoding result;
    // Empty for both kinds of refusal: a caller must not be handed a partly decoded path.
    const char* path;
  };

  constexpr PathDecoding Decoded = PathDecoding::Decoded;
  constexpr PathDecoding Malformed = PathDecoding::Malformed;
  constexpr PathDecoding EncodedSlash = PathDecoding::EncodedSlash;

  // In a path '+' stays a plus, unlike in a query, and a "%2F" after the '?' does not count.
  // "/a%2F%00" is wrong in two ways and expects Malformed, so a decoder may not return at the
  // first encoded slash.
  const PathCase pathCases[] = {
    {"/studies", Decoded, "/studies"},
    {"/%73tudies", Decoded, "/studies"},
    {"/a+b", Decoded, "/a+b"},
    {"/studies?x=%2F", Decoded, "/studies"},
    {"/studies#part", Decoded, "/studies"},
    {"/studies#a?b", Decoded, "/studies"},
    {"/a%20b", Decoded, "/a b"},
    // An escaped '%' and then "2F" is no slash.
    {"/a%252Fb", Decoded, "/a%2Fb"},
    {"/a%2", Malformed, ""},
    {"/a%G0", Malformed, ""},
    {"/a%00", Malformed, ""},
    {"/a%2F%00", Malformed, ""},
    {"/studies/", Decoded, "/studies/"},
    {"", Decoded, ""},
    // An encoded slash would split a segment in two.
    {"/instances/ID%2Ffile", EncodedSlash, ""},
    {"/instances/ID%2ffile", EncodedSlash, ""},
    {"/instances%2FID/file", EncodedSlash, ""},
    {"/%2F", EncodedSlash, ""},
    {"/a/b%2F?c", EncodedSlash, ""},
  };

  TEST(TargetPath, TableOfTargets)
  {
    for (const PathCase& test : pathCases)
    {
      SCOPED_TRACE(test.target);
      std::string path;
      std::string error;
      const PathDecoding result = DecodeTargetPath(test.target, path, error);
      EXPECT_EQ(static_cast<int>(result), static_cast<int>(test.result)) << path;
      EXPECT_EQ(path, test.path);
      EXPECT_EQ(error.empty(), test.result == Decoded) << error;
    }
  }

  struct RangeCase
  {
    const char* header;
    size_t size;
    ByteRange::Kind kind;
    // Both bounds are inclusive offsets, compared only when kind is Part.
    size_t first;
    size_t last;
  };

  constexpr ByteRange::Kind Whole = ByteRange::Kind::Whole;
  constexpr ByteRange::Kind Part = ByteRange::Kind::Part;
  constexpr ByteRange::Kind Unsatisfiable = ByteRange::Kind::Unsatisfiable;

  // With 1000 bytes, "-10" is the last ten, 1000 - 10 = 990 to 999, and an end of 2000 is cut to
  // 999. 18446744073709551616 is 2^64: wrapped to 64 bits it would be 0 and wrongly select the
  // whole file as a part. Two such bounds must still be compared with each other, since a reversed
  // pair expects Whole and an ordered one Unsatisfiable.
  const RangeCase rangeCases[] = {
    {"", 1000, Whole, 0, 0},
    {"bytes=0-99", 1000, Part, 0, 99},
    {" bytes=0-99 ", 1000, Part, 0, 99},
    {"bytes=999-", 1000, Part, 999, 999},
    {"bytes=990-2000", 1000, Part, 990, 999},
    {"bytes=-10", 1000, Part, 990, 999},
    {"bytes=-5000", 1000, Part, 0, 999},
    {"bytes=000000000000000000000000000000-1", 1000, Part, 0, 1},
    // The unit's name is case-insensitive.
    {"Bytes=0-9", 1000, Part, 0, 9},
    {"BYTES=0-9", 1000, Part, 0, 9},
    // Bounds past 2^64 are past any answer.
    {"bytes=18446744073709551616-", 1000, Unsatisfiable, 0, 0},
    {"bytes=18446744073709551615-", 1000, Unsatisfiable, 0, 0},
    {"bytes=99999999999999999999999999999999-", 1000, Unsatisfiable, 0, 0},
    {"bytes=0-18446744073709551616", 1000, Part, 0, 999},
    {"bytes=-18446744073709551616", 1000, Part, 0, 999},
    {"bytes=18446744073709551616-18446744073709551617", 1000, Unsatisfiable, 0, 0},
    {"bytes=1000-", 1000, Unsatisfiable, 0, 0},
    {"bytes=-0", 1000, Unsatisfiable, 0, 0},
    {"bytes=0-0", 0, Unsatisfiable, 0, 0},
    {"bytes=-5", 0, Unsatisfiable, 0, 0},
    // Not one range the host serves: the whole answer.
    {"bytes=5-1", 1000, Whole, 0, 0},
    {"bytes=18446744073709551617-18446744073709551616", 1000, Whole, 0, 0},
    {"bytes=0-1,5-9", 1000, Whole, 0, 0},
    {"bytes=", 1000, Whole, 0, 0},
    {"bytes=-", 1000, Whole, 0, 0},
    {"bytes=a-b", 1000, Whole, 0, 0},
    {"bytes=+1-2", 1000, Whole, 0, 0},
    {"bytes=-1-2", 1000, Whole, 0, 0},
    {"bytes=1 -2", 1000, Whole, 0, 0},
    {"bytes=0x10-", 1000, Whole, 0, 0},
    {"bytes 0-9", 1000, Whole, 0, 0},
    {"lines=0-9", 1000, Whole, 0, 0},
    {"bytesx=0-9", 1000, Whole, 0, 0},
  };

  TEST(ByteRangeHeader, TableOfHeaders)
  {
    for (const RangeCase& test : rangeCases)
    {
      SCOPED_TRACE(std::string(test.header) + " of " + std::to_string(test.size));
      const ByteRange range = ParseByteRange(test.header, test.size);
      EXPECT_EQ(static_cast<int>(range.kind), static_cast<int>(test.kind));
      if (test.kind == Part)
      {
        EXPECT_EQ(range.first, test.first);
        EXPECT_EQ(range.last, test.last);
      }
    }
  }
}
