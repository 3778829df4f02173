/*
 * Decodes PNG and GIF bytes held in a string into plain Image structures. Each decoder wraps the
 * string in a small source record, bytes plus read position, and the library pulls its input
 * through a callback that copies from there and moves the position on. The PNG side turns a libpng
 * error into a std::runtime_error through setjmp, while the GIF side checks giflib's return codes.
 * Both release the library's structures before throwing or returning.
 */
#include "ImageDecoders.h"

#include <gif_lib.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <stdexcept>

namespace
{
  struct PngSource
  {
    const std::string* bytes;
    size_t offset;
  };

  void ReadFromString(png_structp png, png_bytep data, size_t length)
  {
    PngSource* source = static_cast<PngSource*>(png_get_io_ptr(png));
    // The offset never passes the size, so the subtraction cannot wrap. With 100 bytes and offset
    // 96, a request for 8 exceeds the 4 left and fails; png_error does not return, so the copy
    // below is not reached.
    if (length > source->bytes->size() - source->offset)
    {
      png_error(png, "ends early");
    }
    std::memcpy(data, source->bytes->data() + source->offset, length);
    source->offset += length;
  }

  struct GifSource
  {
    const std::string* bytes;
    size_t offset;
  };

  int ReadGifBytes(GifFileType* gif, GifByteType* data, int length)
  {
    GifSource* source = static_cast<GifSource*>(gif->UserData);
    const size_t left = source->bytes->size() - source->offset;
    // Unlike the PNG reader, this one shortens the request: 16 bytes asked with 10 left gives 10,
    // and giflib sees the short count as a failed read.
    const size_t count = static_cast<size_t>(length) < left ? static_cast<size_t>(length) : left;
    std::memcpy(data, source->bytes->data() + source->offset, count);
    source->offset += count;
    return static_cast<int>(count);
  }
}


Image DecodePng(const std::string& bytes, int* colourType, int* bitDepth)
{
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  PngSource source{ &bytes, 0 };
  Image image;
  std::vector<png_bytep> rows;
  // An error raised inside the libpng calls below lands here with a non-zero value.
  if (setjmp(png_jmpbuf(png)))
  {
    png_destroy_read_struct(&png, &info, nullptr);
    throw std::runtime_error("not a PNG that libpng can decode");
  }
  png_set_read_fn(png, &source, ReadFromString);
  png_read_info(png, info);
  // Both values are read before png_read_update_info, which would replace them with those of the
  // expanded 8-bit output.
  if (colourType != nullptr)
  {
    *colourType = png_get_color_type(png, info);
  }
  if (bitDepth != nullptr)
  {
    *bitDepth = png_get_bit_depth(png, info);
  }
  // Expansion turns palette entries into RGB, samples under 8 bits into 8, and a tRNS chunk into
  // alpha, so the channel count must be asked for after the update.
  png_set_expand(png);
  png_set_strip_16(png);
  png_read_update_info(png, info);
  image.width = static_cast<int>(png_get_image_width(png, info));
  image.height = static_cast<int>(png_get_image_height(png, info));
  image.channels = png_get_channels(png, info);
  image.pixels.resize(static_cast<size_t>(image.width) * image.height * image.channels);
  for (int y = 0; y < image.height; y++)
  {
    // The row pointers point into pixels, which must not be resized after this. At width 5 with 3
    // channels, row 2 starts at byte 30.
    rows.push_back(image.pixels.data() + static_cast<size_t>(y) * image.width * image.channels);
  }
  png_read_image(png, rows.data());
  // Reads on through the end chunk, so a file cut off after its pixels is refused too.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return image;
}


DecodedGif DecodeGif(const std::string& bytes)
{
  GifSource source{ &bytes, 0 };
  int error = 0;
  GifFileType* gif = DGifOpen(&source, ReadGifBytes, &error);
  if (gif == nullptr)
  {
    throw std::runtime_error(std::string("giflib cannot open the GIF: ") + GifErrorString(error));
  }
  if (DGifSlurp(gif) != GIF_OK)
  {
    // The reason is taken first because closing frees the structure that holds the error code.
    const std::string reason = GifErrorString(gif->Error);
    DGifCloseFile(gif, &error);
    throw std::runtime_error("giflib cannot read the GIF: " + reason);
  }

  DecodedGif decoded;
  decoded.version = bytes.substr(0, 6);
  decoded.width = gif->SWidth;
  decoded.height = gif->SHeight;
  for (int i = 0; i < gif->ImageCount; i++)
  {
    const SavedImage& saved = gif->SavedImages[i];
    // A frame's own palette wins over the file's global one.
    const ColorMapObject* map = saved.ImageDesc.ColorMap != nullptr ? saved.ImageDesc.ColorMap : gif->SColorMap;
    Image frame;
    frame.width = saved.ImageDesc.Width;
    frame.height = saved.ImageDesc.Height;
    frame.channels = 3;
    for (int p = 0; p < frame.width * frame.height; p++)
    {
      const GifByteType index = saved.RasterBits[p];
      // A palette of 4 colours accepts indices 0 to 3.
      if (map == nullptr || index >= map->ColorCount)
      {
        DGifCloseFile(gif, &error);
        throw std::runtime_error("a pixel outside its palette");
      }
      const GifColorType& colour = map->Colors[index];
      frame.pixels.insert(frame.pixels.end(), { colour.Red, colour.Green, colour.Blue });
    }
    decoded.frames.push_back(frame);
    decoded.paletteSizes.push_back(map->ColorCount);

    GraphicsControlBlock control;
    decoded.delays.push_back(DGifSavedExtensionToGCB(gif, i, &control) == GIF_OK ? control.DelayTime : -1);

    for (int e = 0; e + 1 < saved.ExtensionBlockCount; e++)
    {
      const ExtensionBlock& block = saved.ExtensionBlocks[e];
      const ExtensionBlock& next = saved.ExtensionBlocks[e + 1];
      // The loop count sits in the continuation block after the application block, hence the look
      // at pairs of neighbours.
      if (i == 0 && block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
          std::memcmp(block.Bytes, "NETSCAPE2.0", 11) == 0 && next.Function == CONTINUE_EXT_FUNC_CODE &&
          next.ByteCount == 3 && next.Bytes[0] == 1)
      {
        decoded.loops = true;
        // The count is stored low byte first: bytes 5 and 1 give 5 + 256 = 261.
        decoded.loopCount = next.Bytes[1] | (next.Bytes[2] << 8);
      }
    }
  }
  DGifCloseFile(gif, &error);
  return decoded;
}
