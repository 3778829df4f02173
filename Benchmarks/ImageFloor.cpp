// libpng and libjpeg report errors through longjmp; no C++ object with a
// destructor lives in the frames they jump over.
#include "ImageFloor.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace
{
  // A read position in a PNG held in memory. It borrows the string, which must outlive the
  // decoding.
  struct Source
  {
    const std::string* png;
    size_t offset;
  };

  // libpng calls this for each piece it needs and expects exactly length bytes. png_error does not
  // return: it jumps back to the setjmp in Decode.
  void ReadFromString(png_structp png, png_bytep data, png_size_t length)
  {
    Source* source = static_cast<Source*>(png_get_io_ptr(png));
    if (source->offset + length > source->png->size())
    {
      png_error(png, "truncated");
    }
    std::memcpy(data, source->png->data() + source->offset, length);
    source->offset += length;
  }

  // The image and the row table belong to the caller, so a jump out of libpng skips no destructor.
  // After a false return the image may be partly filled.
  bool Decode(const std::string* png, Rgb* image, std::vector<png_bytep>* rows, bool toRgb)
  {
    png_structp reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = reader ? png_create_info_struct(reader) : nullptr;
    // info is also null when the reader could not be made, so one test covers both failures.
    if (info == nullptr)
    {
      png_destroy_read_struct(&reader, nullptr, nullptr);
      return false;
    }
    if (setjmp(png_jmpbuf(reader)))
    {
      png_destroy_read_struct(&reader, &info, nullptr);
      return false;
    }
    Source source{png, 0};
    png_set_read_fn(reader, &source, ReadFromString);
    png_read_info(reader, info);
    // Palettes and low bit depths are expanded and 16-bit samples cut to 8, so each sample is one
    // byte, as the stride below assumes.
    png_set_expand(reader);
    png_set_strip_16(reader);
    if (toRgb)
    {
      png_set_strip_alpha(reader);
      png_set_gray_to_rgb(reader);
    }
    // Must follow the transformations, so that the channel count read next is that of the output:
    // a grey PNG 512 wide has a stride of 1536 with toRgb and 512 without.
    png_read_update_info(reader, info);
    image->width = png_get_image_width(reader, info);
    image->height = png_get_image_height(reader, info);
    image->channels = png_get_channels(reader, info);
    const size_t stride = size_t(image->width) * image->channels;
    image->pixels.resize(stride * image->height);
    // The row pointers lead into pixels, which must not be resized again before the image is read.
    rows->resize(image->height);
    for (unsigned y = 0; y < image->height; y++)
    {
      (*rows)[y] = image->pixels.data() + size_t(y) * stride;
    }
    png_read_image(reader, rows->data());
    png_read_end(reader, nullptr);
    png_destroy_read_struct(&reader, &info, nullptr);
    return true;
  }

  // manager has to stay the first member: libjpeg hands back only a pointer to it, and JumpOut
  // casts that to the whole struct.
  struct ErrorManager
  {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
  };

  // Takes the place of libjpeg's default handler, which would end the process.
  void JumpOut(j_common_ptr info)
  {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
  }

  bool Encode(const Rgb* image, int quality, unsigned char** data, unsigned long* size)
  {
    jpeg_compress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JumpOut;
    if (setjmp(errors.jump))
    {
      jpeg_destroy_compress(&info);
      return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, data, size);
    info.image_width = image->width;
    info.image_height = image->height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines advances next_scanline itself, which is what ends this loop.
    while (info.next_scanline < info.image_height)
    {
      JSAMPROW row = const_cast<JSAMPROW>(image->pixels.data() +
                                          size_t(info.next_scanline) * image->width * 3);
      jpeg_write_scanlines(&info, &row, 1);
    }
    // Flushes the last bytes and sets the final data and size, so neither is usable earlier.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
  }
}

bool DecodePngToRgb(const std::string& png, Rgb& image)
{
  std::vector<png_bytep> rows;
  return Decode(&png, &image, &rows, true);
}

bool DecodePngNative(const std::string& png, Rgb& image)
{
  std::vector<png_bytep> rows;
  return Decode(&png, &image, &rows, false);
}

bool EncodeJpeg(const Rgb& image, int quality, std::string& jpeg)
{
  unsigned char* data = nullptr;
  unsigned long size = 0;
  const bool encoded = Encode(&image, quality, &data, &size);
  if (encoded)
  {
    jpeg.assign(reinterpret_cast<const char*>(data), size);
  }
  // The buffer was allocated by libjpeg and is the caller's to free; jpeg holds its own copy.
  std::free(data);
  return encoded;
}
