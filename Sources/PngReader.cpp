#include "PngReader.h"

#include "PlanarRows.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
  // Everything libpng's side of a decode holds, released by the destructor
  // in the frame that sets the jumps: libpng leaves its calls by longjmp,
  // which runs no destructor on the way.
  struct Decoder
  {
    const unsigned char* file = nullptr;  // the whole file, held by the caller
    size_t fileSize = 0;
    size_t fileOffset = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    unsigned char* buffer = nullptr;  // one row, or every row of an interlaced image
    png_bytep* rows = nullptr;
    char error[256] = {};

    Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    ~Decoder()
    {
      if (png != nullptr)
      {
        png_destroy_read_struct(&png, &info, nullptr);
      }
      std::free(rows);
      std::free(buffer);
    }
  };

  struct Layout
  {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;  // as stored
    int channels = 0;  // as decoded
    int passes = 0;
    size_t rowBytes = 0;
  };

  void OnError(png_structp png, png_const_charp message)
  {
    Decoder* decoder = static_cast<Decoder*>(png_get_error_ptr(png));
    std::snprintf(decoder->error, sizeof(decoder->error), "%s", message);
    png_longjmp(png, 1);
  }

  // libpng's default prints warnings on the process's stderr, past the host's log.
  void OnWarning(png_structp, png_const_charp)
  {
  }

  void ReadData(png_structp png, png_bytep data, size_t length)
  {
    Decoder* decoder = static_cast<Decoder*>(png_get_io_ptr(png));
    if (length > decoder->fileSize - decoder->fileOffset)
    {
      png_error(png, "The PNG data ends early");
    }
    std::memcpy(data, decoder->file + decoder->fileOffset, length);
    decoder->fileOffset += length;
  }

  void* Allocate(size_t size)
  {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
    {
      throw std::bad_alloc();
    }
    return block;
  }

  // The image library's loader's transformations, but for its expansion of
  // every pixel to four samples, which only the layout needs.
  bool ReadHeader(Decoder& decoder, Layout& layout)
  {
    if (setjmp(png_jmpbuf(decoder.png)))
    {
      return false;
    }
    // Nothing of the ancillary chunks but transparency is used, and a small
    // file's compressed text chunks can hold gigabytes once inflated.
    png_set_keep_unknown_chunks(decoder.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(decoder.png, decoder.info);
    int colourType = 0;
    png_get_IHDR(decoder.png, decoder.info, &layout.width, &layout.height, &layout.bitDepth, &colourType,
                 nullptr, nullptr, nullptr);
    if (colourType == PNG_COLOR_TYPE_PALETTE)
    {
      png_set_palette_to_rgb(decoder.png);
    }
    if (colourType == PNG_COLOR_TYPE_GRAY && layout.bitDepth < 8)
    {
      png_set_expand_gray_1_2_4_to_8(decoder.png);
    }
    if (png_get_valid(decoder.png, decoder.info, PNG_INFO_tRNS))
    {
      png_set_tRNS_to_alpha(decoder.png);
    }
    if (layout.bitDepth == 16)
    {
      png_set_scale_16(decoder.png);
    }
    layout.passes = png_set_interlace_handling(decoder.png);
    png_read_update_info(decoder.png, decoder.info);
    layout.channels = png_get_channels(decoder.png, decoder.info);
    layout.rowBytes = png_get_rowbytes(decoder.png, decoder.info);
    return true;
  }

  // The image holds one plane per channel; libpng gives interleaved rows.
  void DeinterleaveRow(cimg_library::CImg<unsigned char>& img, const unsigned char* row, int y)
  {
    unsigned char* planes[4] = {};
    for (int c = 0; c < img.spectrum(); c++)
    {
      planes[c] = img.data(0, y, 0, c);
    }
    SplitRow(planes, img.spectrum(), row, img.width());
  }

  // A grey image is decoded in place; the others row by row through one
  // buffer, or, when interlaced, through a buffer of the whole image.
  bool ReadRows(Decoder& decoder, const Layout& layout, cimg_library::CImg<unsigned char>& img)
  {
    if (setjmp(png_jmpbuf(decoder.png)))
    {
      return false;
    }
    if (layout.channels == 1 || layout.passes > 1)
    {
      for (png_uint_32 y = 0; y < layout.height; y++)
      {
        decoder.rows[y] = layout.channels == 1 ? img.data(0, y) : decoder.buffer + y * layout.rowBytes;
      }
      png_read_image(decoder.png, decoder.rows);
      if (layout.channels > 1)
      {
        for (png_uint_32 y = 0; y < layout.height; y++)
        {
          DeinterleaveRow(img, decoder.rows[y], static_cast<int>(y));
        }
      }
    }
    else
    {
      for (png_uint_32 y = 0; y < layout.height; y++)
      {
        png_read_row(decoder.png, decoder.buffer, nullptr);
        DeinterleaveRow(img, decoder.buffer, static_cast<int>(y));
      }
    }
    // With its info record, as libpng reads the end of a file itself: an
    // unknown critical chunk after the image data is refused.
    png_read_end(decoder.png, decoder.info);
    return true;
  }

  [[noreturn]] void Fail(const Decoder& decoder, const std::string& path)
  {
    throw cimg_library::CImgIOException("load_png(): %s, in file '%s'.", decoder.error, path.c_str());
  }
}


uint64_t DecodedPreviewBytes(uint32_t width, uint32_t height, unsigned int channels, bool interlaced)
{
  // Bytes a pixel takes at the costliest step: decoding (an interlaced
  // colour image through a buffer of the whole image beside it),
  // compositing transparency (the image and its flattened copy), the grey
  // copy into three planes, or encoding (three planes and the JPEG's first
  // block of one byte a pixel). Samples are 8 bits from decoding on.
  const uint64_t decoding = channels + (interlaced && channels > 1 ? channels : 0);
  const uint64_t flattening = channels == 2 || channels == 4 ? 2 * channels - 1 : 0;
  const uint64_t greyCopy = channels <= 2 ? 1 + 3 : 0;
  const uint64_t encoding = 3 + 1;
  const uint64_t perPixel = std::max({ decoding, flattening, greyCopy, encoding });
  // Per row: a pointer (counted at 8 bytes, so that the figure is the same
  // on every build); per column: libpng's two rows of up to 8 bytes a
  // pixel, and the rows the reader and the encoder convert through.
  const uint64_t perRow = 8;
  const uint64_t perColumn = 2 * 8 + 4 + 4 + 3 * 16;
  return static_cast<uint64_t>(width) * height * perPixel + height * perRow + width * perColumn + codecStateBytes;
}


void ReadPng(cimg_library::CImg<unsigned char>& img, const std::string& png, const std::string& path)
{
  Decoder decoder;
  decoder.file = reinterpret_cast<const unsigned char*>(png.data());
  decoder.fileSize = png.size();
  decoder.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &decoder, OnError, OnWarning);
  if (decoder.png == nullptr || (decoder.info = png_create_info_struct(decoder.png)) == nullptr)
  {
    throw std::bad_alloc();
  }
  png_set_read_fn(decoder.png, &decoder, ReadData);

  Layout layout;
  if (!ReadHeader(decoder, layout))
  {
    Fail(decoder, path);
  }
  const uint64_t cost = DecodedPreviewBytes(layout.width, layout.height, layout.channels, layout.passes > 1);
  if (cost > maxPreviewBytes)
  {
    throw cimg_library::CImgIOException(
      "load_png(): Image of %ux%u pixels, %d channels of %d bits, would take %llu bytes to render, "
      "more than the limit of %llu bytes, in file '%s'.",
      static_cast<unsigned int>(layout.width), static_cast<unsigned int>(layout.height), layout.channels,
      layout.bitDepth, static_cast<unsigned long long>(cost), static_cast<unsigned long long>(maxPreviewBytes),
      path.c_str());
  }

  img.assign(layout.width, layout.height, 1, layout.channels);
  if (layout.channels == 1 || layout.passes > 1)
  {
    decoder.rows = static_cast<png_bytep*>(Allocate(sizeof(png_bytep) * layout.height));
  }
  if (layout.channels > 1)
  {
    decoder.buffer = static_cast<unsigned char*>(Allocate(layout.passes > 1 ? layout.rowBytes * layout.height
                                                                            : layout.rowBytes));
  }
  if (!ReadRows(decoder, layout, img))
  {
    Fail(decoder, path);
  }
}
