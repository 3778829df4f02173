// Encodes rendered frames as one GIF into memory with giflib: a still image,
// or an animation that loops for ever. The same frames give the same bytes.
#pragma once

// The image library uses the POSIX locks it is built with but leaves
// their header to its user.
#include <pthread.h>

#include <CImg.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What one GIF may hold; more is refused before anything is encoded, and a
// caller checks it before decoding any frame. Beyond the frames and the
// output, the writer needs one byte a pixel of one frame and about a
// megabyte for giflib's colour quantiser.
const uint32_t maxGifFrames = 1000;
const uint64_t maxGifPixels = 256ull << 20;  // of all frames together
// GIF's own limit, of its 16-bit fields.
const uint32_t maxGifSide = 65535;

// The most the writer holds at once for `frames` frames of width x height
// pixels, the frames themselves aside: the output at its worst (a 12-bit
// code a pixel), as it grows, and what one frame takes to index.
uint64_t GifWriterBytesAtMost(uint32_t width, uint32_t height, uint64_t frames);

// One GIF of one or more frames (all the same size, 1 or 3 channels), through giflib.
// `delays` holds each frame's display time in hundredths of a second (ignored for one frame).
// Raises cimg_library::CImgIOException on failure.
void WriteGif(std::string& gif, const std::vector<cimg_library::CImg<unsigned char> >& frames,
              const std::vector<uint16_t>& delays);

// The same GIF, frame after frame, so that a caller need hold only one
// decoded frame at a time. Raises cimg_library::CImgIOException on failure.
class GifEncoder
{
public:
  // `frameCount` frames of width x height pixels are to follow; sizes and
  // counts past the bounds are refused here.
  GifEncoder(int width, int height, size_t frameCount);
  ~GifEncoder();

  GifEncoder(const GifEncoder&) = delete;
  GifEncoder& operator=(const GifEncoder&) = delete;

  // Of the size given, 1 or 3 channels; `delay` in hundredths of a second,
  // ignored when there is one frame.
  void AddFrame(const cimg_library::CImg<unsigned char>& frame, uint16_t delay);

  // Once every frame is in: the GIF's bytes.
  void Finish(std::string& gif);

private:
  struct State;
  std::unique_ptr<State> state_;
};
