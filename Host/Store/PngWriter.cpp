// Encodes 8-bit grey or RGB pixels as a PNG in memory (libpng).
//
// libpng reports errors with longjmp, so the function that calls setjmp keeps
// no C++ object of its own alive across libpng calls.
#include "Store/PngWriter.h"

#include <csetjmp>
#include <png.h>

namespace
{
  void WriteToString(png_structp png, png_bytep data, png_size_t length)
  {
    std::string* target = static_cast<std::string*>(png_get_io_ptr(png));
    bool appended = false;
    try
    {
      target->append(reinterpret_cast<const char*>(data), length);
      appended = true;
    }
    catch (...)
    {
    }
    // No exception may cross libpng's C frames, and its error jump may not
    // leave a catch block either: the exception would never be freed.
    if (!appended)
    {
      png_error(png, "out of memory");
    }
  }

  void Flush(png_structp)
  {
  }

  void IgnoreWarning(png_structp, png_const_charp)
  {
  }

  void RaiseError(png_structp png, png_const_charp)
  {
    png_longjmp(png, 1);
  }

  bool Encode(const uint8_t* pixels, png_uint_32 width, png_uint_32 height, int channels,
              std::string* png)
  {
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, RaiseError,
                                                 IgnoreWarning);
    if (writer == nullptr)
    {
      return false;
    }
    png_infop info = png_create_info_struct(writer);
    if (info == nullptr)
    {
      png_destroy_write_struct(&writer, nullptr);
      return false;
    }

    if (setjmp(png_jmpbuf(writer)))
    {
      png_destroy_write_struct(&writer, &info);
      return false;
    }

    png_set_write_fn(writer, png, WriteToString, Flush);
    png_set_IHDR(writer, info, width, height, 8,
                 channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Previews are rendered on every request and thrown away: zlib's
    // fastest level, with one cheap filter, costs a few percent in size
    // and a fraction of the time of the defaults.
    png_set_compression_level(writer, 1);
    png_set_filter(writer, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(writer, info);
    const size_t stride = static_cast<size_t>(width) * static_cast<size_t>(channels);
    for (png_uint_32 row = 0; row < height; row++)
    {
      png_write_row(writer, const_cast<png_bytep>(pixels + row * stride));
    }
    png_write_end(writer, nullptr);
    png_destroy_write_struct(&writer, &info);
    return true;
  }
}

bool EncodePng(const uint8_t* pixels, unsigned width, unsigned height, unsigned channels,
               std::string& png)
{
  if (pixels == nullptr || width == 0 || height == 0 || (channels != 1 && channels != 3))
  {
    return false;
  }
  png.clear();
  if (!Encode(pixels, width, height, static_cast<int>(channels), &png))
  {
    png.clear();
    return false;
  }
  return true;
}
