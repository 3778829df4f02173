// The one byte range of a Range header ("bytes=first-last", "bytes=first-",
// "bytes=-suffix") against an answer of a known size. Several ranges would
// need a multipart answer; sending the whole answer instead is allowed.
#include "Http/ByteRange.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>

namespace
{
  struct Offset
  {
    bool present = false;
    bool huge = false;  // past SIZE_MAX, so past any answer; value is SIZE_MAX
    size_t value = 0;
    std::string digits;  // without leading zeros, to order two huge ones
  };

  // An empty text is accepted and leaves the offset absent; the caller decides whether that is
  // allowed. For size_t, from_chars takes neither sign nor space, so "+5", "5 " or the "5-3" left
  // from "-5-3" makes this return false.
  bool ParseOffset(const std::string& text, Offset& offset)
  {
    offset.present = !text.empty();
    if (!offset.present)
    {
      return true;
    }
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, offset.value);
    if (result.ptr != end)
    {
      return false;
    }
    if (result.ec == std::errc::result_out_of_range)
    {
      offset.huge = true;
      offset.value = SIZE_MAX;
      // On overflow from_chars still passes over all the digits but leaves value untouched, hence
      // the clamp above. A number that overflows has a nonzero digit, so the search cannot return
      // npos.
      offset.digits = text.substr(text.find_first_not_of('0'));
      return true;
    }
    return result.ec == std::errc();
  }

  // Two huge offsets share the clamped value, so their digits decide: the shorter is smaller, and
  // equal lengths compare as text.
  bool IsBelow(const Offset& a, const Offset& b)
  {
    if (a.huge && b.huge)
    {
      return a.digits.size() != b.digits.size() ? a.digits.size() < b.digits.size()
                                                : a.digits < b.digits;
    }
    return a.huge != b.huge ? b.huge : a.value < b.value;
  }

  // Range units are case-insensitive.
  bool StartsWithUnit(const std::string& value, const std::string& unit)
  {
    return value.size() >= unit.size() &&
           std::equal(unit.begin(), unit.end(), value.begin(), [](char a, char b)
                      { return std::tolower(static_cast<unsigned char>(a)) ==
                               std::tolower(static_cast<unsigned char>(b)); });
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
  if (!StartsWithUnit(value, unit) || value.find(',') != std::string::npos)
  {
    return range;
  }
  const std::string bounds = Trim(value.substr(unit.size()));
  const size_t dash = bounds.find('-');
  if (dash == std::string::npos)
  {
    return range;
  }
  Offset from;
  Offset to;
  // A reversed range such as "5-2" counts as not understood and gets the whole answer, not a 416.
  if (!ParseOffset(bounds.substr(0, dash), from) || !ParseOffset(bounds.substr(dash + 1), to) ||
      (!from.present && !to.present) || (from.present && to.present && IsBelow(to, from)))
  {
    return range;
  }
  const bool hasFirst = from.present;
  const bool hasLast = to.present;
  const size_t first = from.value;
  const size_t last = to.value;

  if (!hasFirst)  // the last `last` bytes
  {
    // An empty answer has no last byte: size - 1 below would wrap around.
    if (last == 0 || size == 0)
    {
      range.kind = ByteRange::Kind::Unsatisfiable;
      return range;
    }
    range.kind = ByteRange::Kind::Part;
    // Of 1000 bytes, "-200" gives 800 to 999; "-5000" asks for more than there is and gives 0 to
    // 999.
    range.first = last >= size ? 0 : size - last;
    range.last = size - 1;
    return range;
  }
  // This also catches every first offset when size is 0, which keeps size - 1 below from wrapping.
  if (first >= size)
  {
    range.kind = ByteRange::Kind::Unsatisfiable;
    return range;
  }
  range.kind = ByteRange::Kind::Part;
  range.first = first;
  // An end past the answer is cut to its last byte: "900-5000" of 1000 bytes gives 900 to 999, as
  // does "900-".
  range.last = hasLast && last < size ? last : size - 1;
  return range;
}
