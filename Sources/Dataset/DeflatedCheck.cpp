#include "Dataset/DeflatedCheck.h"

#include <zlib.h>

#include <cstdint>

bool DeflatedDataSetIsWhole(const std::string& file)
{
  // The preamble, "DICM", then (0002,0000) UL in explicit little endian:
  // its value is the length of the rest of the meta header.
  const size_t groupLengthEnd = 128 + 4 + 12;
  if (file.size() < groupLengthEnd || file.compare(128, 4, "DICM") != 0)
  {
    return false;
  }
  const unsigned char* value = reinterpret_cast<const unsigned char*>(file.data()) + 140;
  const uint64_t metaLength = uint64_t(value[0]) | uint64_t(value[1]) << 8 | uint64_t(value[2]) << 16 |
                              uint64_t(value[3]) << 24;
  if (metaLength > file.size() - groupLengthEnd)
  {
    return false;
  }
  const size_t start = groupLengthEnd + static_cast<size_t>(metaLength);

  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
  {
    return false;
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data() + start));
  stream.avail_in = static_cast<uInt>(file.size() - start);
  unsigned char scratch[65536];
  int status = Z_OK;
  while (status == Z_OK)
  {
    stream.next_out = scratch;
    stream.avail_out = sizeof(scratch);
    status = inflate(&stream, Z_NO_FLUSH);
    if (status == Z_BUF_ERROR && stream.avail_out == 0)
    {
      status = Z_OK;  // only the scratch buffer was full
    }
  }
  inflateEnd(&stream);
  return status == Z_STREAM_END;
}
