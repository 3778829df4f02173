// Encodes rendered frames as one GIF into memory with giflib: a still image,
// or an animation that loops for ever. The same frames give the same bytes.
#pragma once

// The image library uses the POSIX locks it is built with but leaves
// their header to its user.
#include <pthread.h>

#include <CImg.h>

#include <cstdint>
#include <string>
#include <vector>

// What one GIF may hold; more is refused before anything is encoded. The
// writer needs, beyond the frames and the output, one byte a pixel of one
// frame; a caller checks these before decoding any frame.
const uint32_t maxGifFrames = 1000;
const uint64_t maxGifPixels = 256ull << 20;  // of all frames together
// GIF's own limit, of its 16-bit fields.
const uint32_t maxGifSide = 65535;

// One GIF of one or more frames (all the same size, 1 or 3 channels), through giflib.
// `delays` holds each frame's display time in hundredths of a second (ignored for one frame).
// Raises cimg_library::CImgIOException on failure.
void WriteGif(std::string& gif, const std::vector<cimg_library::CImg<unsigned char> >& frames,
              const std::vector<uint16_t>& delays);
