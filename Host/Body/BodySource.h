// An answer's body read while it is sent, instead of held whole in memory.
#pragma once

#include <cstddef>
#include <cstdint>

class BodySource
{
public:
  virtual ~BodySource() = default;

  virtual uint64_t GetSize() const = 0;

  // Fills buffer with the size bytes at offset. False when they cannot be
  // given as they were when the answer was made: the answer is then cut off.
  virtual bool Read(uint64_t offset, char* buffer, size_t size) const = 0;
};
