#include "PngWriter.h"

#include "PlanarRows.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <new>

namespace
{
  // Everything libpng's side of an encode holds, released by the destructor
  // in the frame above the one that sets the jump: libpng leaves its calls
  // by longjmp, which runs no destructor on the way.
  struct Encoder
  {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string* output = nullptr;
    unsigned char* row = nullptr;  // one interleaved colour row
    char error[256] = {};

    Encoder() = default;
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    ~Encoder()
    {
      if (png != nullptr)
      {
        png_destroy_write_struct(&png, &info);
      }
      std::free(row);
    }
  };

  void OnError(png_structp png, png_const_charp message)
  {
    Encoder* encoder = static_cast<Encoder*>(png_get_error_ptr(png));
    std::snprintf(encoder->error, sizeof(encoder->error), "%s", message);
    png_longjmp(png, 1);
  }

  // libpng's default prints warnings on the process's stderr.
  void OnWarning(png_structp, png_const_charp)
  {
  }

  // Called from libpng's frames, which no exception may cross: a failed
  // append becomes libpng's own error, raised once the handler is left (a
  // jump out of a handler would never free its exception).
  void WriteData(png_structp png, png_bytep data, size_t length)
  {
    Encoder* encoder = static_cast<Encoder*>(png_get_io_ptr(png));
    bool written = false;
    try
    {
      encoder->output->append(reinterpret_cast<const char*>(data), length);
      written = true;
    }
    catch (...)
    {
    }
    if (!written)
    {
      png_error(png, "Out of memory");
    }
  }

  // Without it libpng would flush its output as a C stream.
  void Flush(png_structp)
  {
  }

  // Only objects without destructors live here: the jump lands in this frame.
  bool Encode(Encoder& encoder, const cimg_library::CImg<unsigned char>& image)
  {
    if (setjmp(png_jmpbuf(encoder.png)))
    {
      return false;
    }
    const bool grey = image.spectrum() == 1;
    png_set_IHDR(encoder.png, encoder.info, static_cast<png_uint_32>(image.width()),
                 static_cast<png_uint_32>(image.height()), 8, grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // zlib's level 3: an answer is made for every request, and on a shaded
    // 512x512 image this is 2.5 times faster than the default of 6 for a
    // file at most a tenth larger.
    png_set_compression_level(encoder.png, 3);
    png_write_info(encoder.png, encoder.info);
    for (int y = 0; y < image.height(); y++)
    {
      if (grey)
      {
        png_write_row(encoder.png, image.data(0, y));
      }
      else
      {
        const unsigned char* planes[3] = { image.data(0, y, 0, 0), image.data(0, y, 0, 1), image.data(0, y, 0, 2) };
        JoinRow(encoder.row, planes, 3, image.width());
        png_write_row(encoder.png, encoder.row);
      }
    }
    png_write_end(encoder.png, encoder.info);
    return true;
  }
}


uint64_t PngWriterBytesAtMost(uint32_t width, uint32_t height, unsigned int channels)
{
  // Rows of a filter byte and the samples; zlib's stored blocks add 5
  // bytes in 16383 at worst, chunks of 8192 bytes 12 each; the header and
  // the end. A string grows by doubling: while it moves, the old block and
  // the new one of twice its size are held, three times the bytes at most.
  const uint64_t rowBytes = static_cast<uint64_t>(width) * channels + 1;
  const uint64_t data = rowBytes * height;
  const uint64_t compressed = data + (data / 16383 + 1) * 5 + 64;
  const uint64_t output = 3 * (compressed + (compressed / 8192 + 1) * 12 + 256);
  // libpng's rows (the row, the last one, and one for each filter tried)
  // and the colour row interleaved here; zlib's window, hash and pending
  // buffer at libpng's settings; libpng's structures and output buffer.
  const uint64_t rows = 7 * rowBytes + static_cast<uint64_t>(width) * 3;
  const uint64_t codec = 300u << 10;
  return output + rows + codec;
}


void WritePng(std::string& png, const cimg_library::CImg<unsigned char>& image)
{
  if (image.spectrum() != 1 && image.spectrum() != 3)
  {
    throw cimg_library::CImgIOException("save_png(): Image of %d channels, not 1 or 3.", image.spectrum());
  }
  if (image.depth() != 1)
  {
    throw cimg_library::CImgIOException("save_png(): Image of %d slices, not 1.", image.depth());
  }

  std::string output;
  Encoder encoder;
  encoder.output = &output;
  encoder.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &encoder, OnError, OnWarning);
  if (encoder.png == nullptr || (encoder.info = png_create_info_struct(encoder.png)) == nullptr)
  {
    throw std::bad_alloc();
  }
  png_set_write_fn(encoder.png, &encoder, WriteData, Flush);
  if (image.spectrum() == 3)
  {
    encoder.row = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(image.width()) * 3 + 1));
    if (encoder.row == nullptr)
    {
      throw std::bad_alloc();
    }
  }

  if (!Encode(encoder, image))
  {
    throw cimg_library::CImgIOException("save_png(): %s.", encoder.error);
  }
  png.swap(output);
}
