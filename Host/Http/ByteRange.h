// The one byte range of a Range header ("bytes=first-last", "bytes=first-",
// "bytes=-suffix") against an answer of a known size.
#pragma once

#include <cstddef>
#include <string>

struct ByteRange
{
  enum class Kind
  {
    Whole,          // no Range, several ranges or a form not understood: send it all
    Part,           // first..last, both inclusive
    Unsatisfiable   // 416
  };
  Kind kind = Kind::Whole;
  size_t first = 0;
  size_t last = 0;
};

ByteRange ParseByteRange(const std::string& header, size_t size);
