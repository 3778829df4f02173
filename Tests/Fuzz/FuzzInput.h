// Reads a fuzz input as a stream of small fields. Past the end every field
// reads as zero or empty, so any byte string is a valid input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class FuzzInput
{
public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t Byte()
  {
    return offset_ < size_ ? data_[offset_++] : 0;
  }

  // A two-byte little-endian length, then that many bytes (fewer at the end).
  std::string Text()
  {
    size_t length = Byte();
    length |= static_cast<size_t>(Byte()) << 8;
    if (length > size_ - offset_)
    {
      length = size_ - offset_;
    }
    std::string text(reinterpret_cast<const char*>(data_ + offset_), length);
    offset_ += length;
    return text;
  }

  bool AtEnd() const
  {
    return offset_ >= size_;
  }

private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};
