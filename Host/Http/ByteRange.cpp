// The one byte range of a Range header ("bytes=first-last", "bytes=first-",
// "bytes=-suffix") against an answer of a known size. Several ranges would
// need a multipart answer; sending the whole answer instead is allowed.
#include "Http/ByteRange.h"

#include <charconv>
#include <cstdint>

namespace
{
  // Reports a missing number as success with present false, and returns false for anything but
  // plain digits: "12x" and "+5" both fail.
  bool ParseOffset(const std::string& text, bool& present, size_t& value)
  {
    present = !text.empty();
    if (!present)
    {
      return true;
    }
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    // from_chars leaves value untouched on overflow, so it is set here. An end of thirty nines is
    // then cut back to the last byte instead of voiding the range.
    if (result.ec == std::errc::result_out_of_range && result.ptr == end)
    {
      value = SIZE_MAX;  // beyond any answer
      return true;
    }
    return result.ec == std::errc() && result.ptr == end;
  }

  std::string Trim(const std::string& text)
  {
    const size_t start = text.find_first_not_of(" \t");
    const size_t end = text.find_last_not_of(" \t");
    return start == std::string::npos ? std::string() : text.substr(start, end - start + 1);
  }
}

ByteRange ParseByteRange(const std::string& header, size_t size)
{
  ByteRange range;
  const std::string unit = "bytes=";
  const std::string value = Trim(header);
  if (value.compare(0, unit.size(), unit) != 0 || value.find(',') != std::string::npos)
  {
    return range;
  }
  const std::string bounds = Trim(value.substr(unit.size()));
  const size_t dash = bounds.find('-');
  if (dash == std::string::npos)
  {
    return range;
  }
  bool hasFirst = false;
  bool hasLast = false;
  size_t first = 0;
  size_t last = 0;
  // Malformed bounds, a lone "-" and a reversed pair such as 5-2 leave the kind at Whole, so the
  // header is ignored rather than answered with 416.
  if (!ParseOffset(bounds.substr(0, dash), hasFirst, first) ||
      !ParseOffset(bounds.substr(dash + 1), hasLast, last) || (!hasFirst && !hasLast) ||
      (hasFirst && hasLast && last < first))
  {
    return range;
  }

  if (!hasFirst)  // the last `last` bytes
  {
    if (last == 0 || size == 0)
    {
      range.kind = ByteRange::Kind::Unsatisfiable;
      return range;
    }
    range.kind = ByteRange::Kind::Part;
    // Of 1000 bytes, "-200" gives 800 to 999 and "-5000" gives them all. Size 0 has already
    // returned above, so size - 1 cannot wrap.
    range.first = last >= size ? 0 : size - last;
    range.last = size - 1;
    return range;
  }
  if (first >= size)
  {
    range.kind = ByteRange::Kind::Unsatisfiable;
    return range;
  }
  range.kind = ByteRange::Kind::Part;
  range.first = first;
  // An end past the answer is cut back: 900-1999 of 1000 bytes becomes 900 to 999, as does "900-".
  range.last = hasLast && last < size ? last : size - 1;
  return range;
}
