/*
 * Writes PNG and JPEG bytes in memory and decodes JPEG back to samples. The functions that make
 * real PNG images fill a RawPng and hand it to EncodeRawPng, which drives libpng. PngHeaderOnly
 * and PngChunk put chunks together by hand with zlib's CRC, so they can produce streams that
 * libpng itself would not write. EncodeRawPng and DecodeJpeg turn a library error into
 * std::runtime_error by way of setjmp.
 */
#include "Images.h"

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <csetjmp>
#include <jpeglib.h>
#include <stdexcept>

namespace
{
  // Write hook for libpng: the io pointer is the std::string given to png_set_write_fn, which must
  // live as long as the writer.
  void AppendToString(png_structp png, png_bytep data, png_size_t length)
  {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
  }

  // Has nothing to do for a string, but must be given: with a null flush hook libpng may use its
  // own, which takes the io pointer for a FILE.
  void NoFlush(png_structp)
  {
  }

  struct JpegError
  {
    // Must stay the first member: JumpOnError gets a pointer to the manager and casts it to the
    // whole JpegError.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
  };

  // libjpeg requires that its error hook does not return, so this jumps back to the setjmp in
  // DecodeJpeg.
  void JumpOnError(j_common_ptr info)
  {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
  }
}


// The number of samples in `value` sets the channel count: { 128 } gives a grey image, { 10, 20,
// 30 } an RGB one.
Image Uniform(int width, int height, const std::vector<uint8_t>& value)
{
  Image image;
  image.width = width;
  image.height = height;
  image.channels = static_cast<int>(value.size());
  for (int i = 0; i < width * height; i++)
  {
    image.pixels.insert(image.pixels.end(), value.begin(), value.end());
  }
  return image;
}


std::string EncodePng(const Image& image)
{
  // Looked up by channels - 1, so 3 channels take entry 2, RGB. The range check below keeps the
  // index inside the table.
  static const int types[] = { PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                               PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA };
  if (image.channels < 1 || image.channels > 4)
  {
    throw std::invalid_argument("a PNG has 1 to 4 channels");
  }
  RawPng png;
  png.width = image.width;
  png.height = image.height;
  png.colourType = types[image.channels - 1];
  png.rows = image.pixels;
  return EncodeRawPng(png);
}


std::string EncodePalettePng(int width, int height, const std::vector<uint8_t>& rgb)
{
  RawPng png;
  png.width = width;
  png.height = height;
  png.colourType = PNG_COLOR_TYPE_PALETTE;
  png.rows.assign(static_cast<size_t>(width) * height, 0);
  // Reads three entries, so `rgb` must hold at least that many. The rows above are all index 0 and
  // so all show this colour.
  png.palette = { rgb[0], rgb[1], rgb[2] };
  return EncodeRawPng(png);
}


std::string EncodeGrey16Png(int width, int height, uint16_t value)
{
  RawPng png;
  png.width = width;
  png.height = height;
  png.bitDepth = 16;
  for (int i = 0; i < width * height; i++)
  {
    // A value of 0x1234 is stored as 0x12, 0x34.
    png.rows.push_back(static_cast<uint8_t>(value >> 8));  // PNG samples are big-endian
    png.rows.push_back(static_cast<uint8_t>(value & 0xff));
  }
  return EncodeRawPng(png);
}


// Keeps libjpeg's standard error manager, which ends the process on an error, so the image must be
// one libjpeg accepts.
std::string EncodeJpeg(const Image& image)
{
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* data = nullptr;
  unsigned long size = 0;
  // Starting from null and 0, libjpeg allocates the block and enlarges it as needed. The pointer
  // and size are final after jpeg_finish_compress, and the block is the caller's to free.
  jpeg_mem_dest(&info, &data, &size);
  info.image_width = static_cast<JDIMENSION>(image.width);
  info.image_height = static_cast<JDIMENSION>(image.height);
  info.input_components = image.channels;
  info.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // Must follow the colour space, from which libjpeg derives its default settings.
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  // jpeg_write_scanlines advances next_scanline, which ends the loop.
  while (info.next_scanline < info.image_height)
  {
    JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() +
                                        static_cast<size_t>(info.next_scanline) * image.width * image.channels);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string jpeg(reinterpret_cast<const char*>(data), size);
  std::free(data);
  return jpeg;
}


namespace
{
  void AppendBigEndian(std::string& out, uint32_t value)
  {
    // Highest byte first: 0x01020304 is appended as 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8)
    {
      out += static_cast<char>((value >> shift) & 0xff);
    }
  }

  void AppendChunk(std::string& out, const char* type, const std::string& data)
  {
    AppendBigEndian(out, static_cast<uint32_t>(data.size()));
    // The CRC covers the type and the data but not the length, so these two are joined first.
    const std::string typed = type + data;
    out += typed;
    AppendBigEndian(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                                     static_cast<uInt>(typed.size()))));
  }
}


// Checks nothing, so it can announce sizes or combinations that an encoder would refuse. The
// header comes to 13 bytes: 4 + 4 for the size and five single bytes.
std::string PngHeaderOnly(uint32_t width, uint32_t height, int bitDepth, int colourType, bool interlaced)
{
  std::string header;
  AppendBigEndian(header, width);
  AppendBigEndian(header, height);
  header += static_cast<char>(bitDepth);
  header += static_cast<char>(colourType);
  header += std::string("\x00\x00", 2);  // deflate, adaptive filters
  header += static_cast<char>(interlaced ? 1 : 0);
  std::string png = "\x89PNG\r\n\x1a\n";
  AppendChunk(png, "IHDR", header);
  AppendChunk(png, "IDAT", "");
  AppendChunk(png, "IEND", "");
  return png;
}


std::string Deflate(const std::string& bytes)
{
  // compressBound gives the worst case for the buffer; compress2 then replaces `size` with the
  // length really used, hence the resize below.
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string deflated(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(&deflated[0]), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                static_cast<uLong>(bytes.size()), Z_BEST_COMPRESSION) != Z_OK)
  {
    throw std::runtime_error("zlib could not compress");
  }
  deflated.resize(size);
  return deflated;
}


std::string PngChunk(const char* type, const std::string& data, bool damaged)
{
  std::string chunk;
  AppendChunk(chunk, type, data);
  if (damaged)
  {
    // Changes the last byte of the CRC. The length, type and data stay right, so a reader can
    // still find the next chunk.
    chunk.back() = static_cast<char>(chunk.back() ^ 0x5a);
  }
  return chunk;
}


size_t RowBytes(const RawPng& png)
{
  // Indexed by PNG colour type: 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA. Types 1 and 5
  // do not exist. Rows are rounded up to whole bytes: 10 palette pixels of 2 bits are 20 bits, and
  // (20 + 7) / 8 gives 3.
  static const int samples[] = { 1, 0, 3, 1, 2, 0, 4 };
  return (static_cast<size_t>(png.width) * samples[png.colourType] * png.bitDepth + 7) / 8;
}


std::string EncodeRawPng(const RawPng& raw)
{
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::string out;
  // libpng's default error handler jumps back here, with a nonzero result, from the calls below.
  if (setjmp(png_jmpbuf(png)))
  {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng could not write the fixture");
  }
  png_set_write_fn(png, &out, AppendToString, NoFlush);
  if (raw.fast)
  {
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_compression_level(png, 1);
  }
  png_set_IHDR(png, info, raw.width, raw.height, raw.bitDepth, raw.colourType,
               raw.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  // An incomplete last triple is dropped: 7 bytes give 2 colours.
  for (size_t i = 0; i + 2 < raw.palette.size(); i += 3)
  {
    palette.push_back(png_color{ raw.palette[i], raw.palette[i + 1], raw.palette[i + 2] });
  }
  if (!palette.empty())
  {
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  }
  png_color_16 colour{};
  if (!raw.paletteAlpha.empty())
  {
    png_set_tRNS(png, info, raw.paletteAlpha.data(), static_cast<int>(raw.paletteAlpha.size()), nullptr);
  }
  else if (!raw.transparentColour.empty())
  {
    colour.gray = raw.transparentColour[0];
    if (raw.transparentColour.size() == 3)
    {
      colour.red = raw.transparentColour[0];
      colour.green = raw.transparentColour[1];
      colour.blue = raw.transparentColour[2];
    }
    png_set_tRNS(png, info, nullptr, 0, &colour);
  }
  png_write_info(png, info);
  if (!raw.extraChunks.empty())
  {
    // Written as they are, damaged ones included.
    png_write_flush(png);
    // Goes straight into the string that AppendToString fills. The signature, header, palette and
    // tRNS are already there and the image data is not, so the chunks land between them.
    out += raw.extraChunks;
  }
  std::vector<png_bytep> rows;
  for (int y = 0; y < raw.height; y++)
  {
    // `rows` must hold height times RowBytes bytes. All row pointers are gathered first because
    // png_write_image goes over the rows again for each Adam7 pass.
    rows.push_back(const_cast<png_bytep>(raw.rows.data() + y * RowBytes(raw)));
  }
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}


std::string GreyPngWithDamagedChunk(int width, int height, uint8_t grey)
{
  RawPng png;
  png.width = width;
  png.height = height;
  png.rows.assign(static_cast<size_t>(width) * height, grey);
  // The length 15 counts the keyword, the NUL that ends it and the text.
  png.extraChunks = PngChunk("tEXt", std::string("Comment\0bad crc", 15), true);
  return EncodeRawPng(png);
}


Image DecodeJpeg(const std::string& jpeg)
{
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  // The standard hook would end the process on bad input; the jump turns it into an exception. The
  // empty message hook keeps libjpeg's warnings off stderr.
  error.manager.error_exit = JumpOnError;
  error.manager.output_message = [](j_common_ptr) {};

  Image image;
  if (setjmp(error.jump))
  {
    jpeg_destroy_decompress(&info);
    throw std::runtime_error("not a JPEG that libjpeg can decode");
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  // The output sizes are set by jpeg_start_decompress, so the pixels cannot be allocated earlier.
  image.width = static_cast<int>(info.output_width);
  image.height = static_cast<int>(info.output_height);
  image.channels = info.output_components;
  image.pixels.resize(static_cast<size_t>(image.width) * image.height * image.channels);
  while (info.output_scanline < info.output_height)
  {
    JSAMPROW row = image.pixels.data() + static_cast<size_t>(info.output_scanline) * image.width * image.channels;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return image;
}


bool LooksLikeJpeg(const std::string& bytes)
{
  // The third byte is the 0xff that opens the next marker. This is a quick look at the start;
  // DecodeJpeg is the full check.
  return bytes.size() >= 3 && bytes.compare(0, 3, "\xff\xd8\xff") == 0;
}
