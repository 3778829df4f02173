/*
 * Test-decodes a PNG held in memory and reports its header facts, or a reason for refusing it.
 * InspectPng wraps the bytes in a Reader and runs Decode, during which libpng pulls input through
 * ReadData and reports failure through OnError, which jumps back into Decode. The decoded pixels
 * are discarded.
 */
#include "PngCheck.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
  // Plain data only: libpng leaves Decode() by longjmp, which skips destructors.
  struct Reader
  {
    const unsigned char* data;
    size_t size;
    // Never exceeds size, so the subtraction in ReadData cannot wrap.
    size_t offset;
    // Held here and not in a local of Decode(), whose value could be indeterminate after the jump.
    unsigned char* row;
    bool tooLarge;
    PngFacts facts;
    char error[200];
  };

  void ReadData(png_structp png, png_bytep out, size_t length)
  {
    Reader* reader = static_cast<Reader*>(png_get_io_ptr(png));
    // Compares with what is left, as offset + length could overflow: with 8 of 10 bytes used, a
    // request for 4 exceeds 2 and fails.
    if (length > reader->size - reader->offset)
    {
      png_error(png, "the data ends early");
    }
    std::memcpy(out, reader->data + reader->offset, length);
    reader->offset += length;
  }

  void OnError(png_structp png, png_const_charp message)
  {
    Reader* reader = static_cast<Reader*>(png_get_error_ptr(png));
    std::snprintf(reader->error, sizeof(reader->error), "%s", message);
    // libpng requires that its error handler does not return.
    png_longjmp(png, 1);
  }

  void OnWarning(png_structp, png_const_charp)
  {
  }

  // Every row is inflated and unfiltered, so any error the image library's
  // loader could meet in the data is met here first; its colour
  // transformations cannot fail and are left to it.
  bool Decode(Reader* reader)
  {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, reader, OnError, OnWarning);
    if (png == nullptr)
    {
      std::snprintf(reader->error, sizeof(reader->error), "out of memory");
      return false;
    }
    png_infop info = png_create_info_struct(png);
    png_infop endInfo = png_create_info_struct(png);
    if (info == nullptr || endInfo == nullptr)
    {
      png_destroy_read_struct(&png, &info, &endInfo);
      std::snprintf(reader->error, sizeof(reader->error), "out of memory");
      return false;
    }

    // Errors in the calls below resume here. The three pointers were set before setjmp and are
    // unchanged since, so they are still valid to destroy.
    if (setjmp(png_jmpbuf(png)))
    {
      png_destroy_read_struct(&png, &info, &endInfo);
      std::free(reader->row);
      reader->row = nullptr;
      return false;
    }

    png_set_read_fn(png, reader, ReadData);
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, nullptr, nullptr, nullptr);
    reader->facts.width = width;
    reader->facts.height = height;
    reader->facts.bitDepth = bitDepth;
    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits. 8192 x 8192 passes,
    // 8193 x 8192 does not.
    if (static_cast<uint64_t>(width) * height > maxPreviewPixels)
    {
      reader->tooLarge = true;
      png_destroy_read_struct(&png, &info, &endInfo);
      return false;
    }

    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);

    reader->row = static_cast<unsigned char*>(std::malloc(png_get_rowbytes(png, info) + 1));
    if (reader->row == nullptr)
    {
      png_error(png, "out of memory");
    }
    for (int pass = 0; pass < passes; pass++)
    {
      // An interlaced image takes seven passes, each calling for all rows.
      for (png_uint_32 y = 0; y < height; y++)
      {
        png_read_row(png, reader->row, nullptr);
      }
    }
    // Reads on to the end chunk, so a file cut off after its pixels fails too.
    png_read_end(png, endInfo);

    png_destroy_read_struct(&png, &info, &endInfo);
    std::free(reader->row);
    reader->row = nullptr;
    return true;
  }
}


bool InspectPng(const std::string& png, PngFacts& facts, std::string& reason)
{
  Reader reader{};
  reader.data = reinterpret_cast<const unsigned char*>(png.data());
  reader.size = png.size();

  const bool decoded = Decode(&reader);
  // Copied on failure as well; the facts stay zero if the header could not be read.
  facts = reader.facts;
  if (reader.tooLarge)
  {
    reason = "Image of " + std::to_string(facts.width) + "x" + std::to_string(facts.height) +
             " pixels is larger than the limit of " + std::to_string(maxPreviewPixels) + " pixels";
    return false;
  }
  if (!decoded)
  {
    reason = std::string("Invalid PNG data (") + reader.error + ")";
  }
  return decoded;
}
