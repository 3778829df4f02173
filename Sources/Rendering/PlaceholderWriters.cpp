// Stand-ins for the PNG and GIF writers and the annotation, until theirs come.
#include "Rendering/Annotation.h"
#include "Rendering/GifWriter.h"
#include "Rendering/PngWriter.h"

#include <gif_lib.h>
#include <png.h>

#include <cstring>
#include <vector>

namespace
{
  // CImg keeps each channel as a plane of its own, while libpng wants a pixel's samples side by
  // side. In a three-channel image 100 wide, channel 1 of pixel (2, 1) goes to (100 + 2) * 3 + 1 =
  // 307.
  std::vector<unsigned char> Interleaved(const cimg_library::CImg<unsigned char>& image)
  {
    const int channels = image.spectrum();
    std::vector<unsigned char> out(image.size());
    size_t at = 0;
    cimg_forXY(image, x, y)
    {
      (void)at;
      for (int c = 0; c < channels; c++)
      {
        out[(size_t(y) * image.width() + x) * channels + c] = image(x, y, 0, c);
      }
    }
    return out;
  }

  // giflib's output hook. UserData is the string given to EGifOpen, and returning the full length
  // tells giflib that everything was written.
  int WriteToString(GifFileType* file, const GifByteType* data, int length)
  {
    static_cast<std::string*>(file->UserData)->append(reinterpret_cast<const char*>(data), length);
    return length;
  }
}


void WritePng(std::string& png, const cimg_library::CImg<unsigned char>& image)
{
  png_image info;
  // libpng's simplified interface expects the structure zeroed, with only the version and the
  // image's description filled in.
  std::memset(&info, 0, sizeof(info));
  info.version = PNG_IMAGE_VERSION;
  info.width = image.width();
  info.height = image.height();
  // Whatever is not one channel is described as RGB, so it has to have three.
  info.format = image.spectrum() == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  const std::vector<unsigned char> rows = Interleaved(image);
  png_alloc_size_t size = 0;
  // Without a buffer the call only works out the size; the second call writes into a string of
  // that size.
  if (!png_image_write_to_memory(&info, nullptr, &size, 0, rows.data(), 0, nullptr))
  {
    throw cimg_library::CImgIOException("WritePng(): %s", info.message);
  }
  png.assign(size, '\0');
  if (!png_image_write_to_memory(&info, &png[0], &size, 0, rows.data(), 0, nullptr))
  {
    throw cimg_library::CImgIOException("WritePng(): %s", info.message);
  }
  // The second call leaves in `size` the bytes it really wrote.
  png.resize(size);
}


void WriteGif(std::string& gif, const std::vector<cimg_library::CImg<unsigned char> >& frames,
              const std::vector<uint16_t>& delays)
{
  // The hook appends, so old content would end up in front of the header.
  gif.clear();
  int error = 0;
  GifFileType* file = EGifOpen(&gif, WriteToString, &error);
  if (file == nullptr)
  {
    throw cimg_library::CImgIOException("WriteGif(): %s", GifErrorString(error));
  }
  // The first frame sets the size for all; each later frame must have the same, as its planes are
  // read by this width and height.
  const int width = frames.front().width(), height = frames.front().height();
  // Chosen before the screen descriptor, which writes the version into the header; the extension
  // blocks below belong to GIF89a.
  EGifSetGifVersion(file, true);
  // No global colour map: each frame brings its own palette.
  bool ok = EGifPutScreenDesc(file, width, height, 8, 0, nullptr) != GIF_ERROR;
  if (ok && frames.size() > 1)
  {
    const unsigned char loop[] = { 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0' };
    // Sub-block 1 carries the loop count, low byte first; 0 repeats without end.
    const unsigned char count[] = { 1, 0, 0 };
    ok = EGifPutExtensionLeader(file, APPLICATION_EXT_FUNC_CODE) != GIF_ERROR &&
         EGifPutExtensionBlock(file, sizeof(loop), loop) != GIF_ERROR &&
         EGifPutExtensionBlock(file, sizeof(count), count) != GIF_ERROR && EGifPutExtensionTrailer(file) != GIF_ERROR;
  }
  for (size_t f = 0; ok && f < frames.size(); f++)
  {
    const cimg_library::CImg<unsigned char>& frame = frames[f];
    const size_t pixels = size_t(width) * height;
    std::vector<GifByteType> r(pixels), g(pixels), b(pixels), indices(pixels);
    for (size_t i = 0; i < pixels; i++)
    {
      r[i] = frame.data()[i];
      // Green starts one plane in and blue two; a grey frame gives its only plane to all three.
      g[i] = frame.data()[frame.spectrum() > 1 ? pixels + i : i];
      b[i] = frame.data()[frame.spectrum() > 1 ? 2 * pixels + i : i];
    }
    int colours = 256;
    GifColorType palette[256];
    ok = GifQuantizeBuffer(width, height, &colours, r.data(), g.data(), b.data(), indices.data(), palette) != GIF_ERROR;
    // giflib makes maps only of a power of two entries, so the full 256 are passed and not the
    // count the quantizer returned in `colours`.
    ColorMapObject* map = ok ? GifMakeMapObject(256, palette) : nullptr;
    GraphicsControlBlock control = {};
    // In hundredths of a second. With several frames, `delays` needs an entry for each; with one
    // it is not read.
    control.DelayTime = frames.size() > 1 ? delays[f] : 0;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    const size_t length = EGifGCBToExtension(&control, extension);
    ok = map != nullptr && EGifPutExtension(file, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) != GIF_ERROR &&
         EGifPutImageDesc(file, 0, 0, width, height, false, map) != GIF_ERROR;
    for (int y = 0; ok && y < height; y++)
    {
      ok = EGifPutLine(file, indices.data() + size_t(y) * width, width) != GIF_ERROR;
    }
    // Reached when a step above failed too, so the map is released either way; giflib accepts null
    // here.
    GifFreeMapObject(map);
  }
  error = 0;
  // The close comes first in the condition, so giflib's handle is released even when an earlier
  // step had already failed.
  if (EGifCloseFile(file, &error) == GIF_ERROR || !ok)
  {
    throw cimg_library::CImgIOException("WriteGif(): %s", GifErrorString(error));
  }
}


// Keeps a copy of each frame added until the encoder goes, so memory grows with the number of
// frames. The two lists run in step: delays[i] belongs to frames[i].
struct GifEncoder::State
{
  std::vector<cimg_library::CImg<unsigned char> > frames;
  std::vector<uint16_t> delays;
};


GifEncoder::GifEncoder(int, int, size_t) :
  state_(new State)
{
}


GifEncoder::~GifEncoder() = default;


void GifEncoder::AddFrame(const cimg_library::CImg<unsigned char>& frame, uint16_t delay)
{
  state_->frames.push_back(frame);
  state_->delays.push_back(delay);
}


// The whole encode happens here. WriteGif takes the size from the first frame, so at least one
// AddFrame must come before.
void GifEncoder::Finish(std::string& gif)
{
  WriteGif(gif, state_->frames, state_->delays);
}


void DrawBanner(cimg_library::CImg<unsigned char>& image)
{
  // Three values, one a channel, so the image must already be in colour.
  const unsigned char red[3] = { 255, 0, 0 };
  image.draw_text(10, 10, "Kelvane WADO sample plugin", red, 0, 1.0f, 13);
}


void DrawAnnotation(cimg_library::CImg<unsigned char>& image, const std::vector<std::string>& lines)
{
  const unsigned char black[3] = { 0, 0, 0 }, white[3] = { 255, 255, 255 };
  // The box starts under the banner, whose 13-pixel text begins at 10 and ends by 23. Three lines
  // make it reach from 26 to 26 + 42 + 2 = 70.
  const int top = 26, lineHeight = 14;
  image.draw_rectangle(0, top, image.width() - 1, top + lineHeight * static_cast<int>(lines.size()) + 2, black);
  for (size_t i = 0; i < lines.size(); i++)
  {
    std::string text = lines[i];
    for (char& c : text)
    {
      // Works byte by byte, so a character of two bytes in UTF-8 becomes two question marks.
      if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126)
      {
        c = '?';
      }
    }
    // The line is an argument and not the format, so a percent sign in it is drawn as it is.
    image.draw_text(10, top + 2 + lineHeight * static_cast<int>(i), "%s", white, black, 1.0f, 13, text.c_str());
  }
}
