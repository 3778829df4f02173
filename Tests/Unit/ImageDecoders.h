// The plugin's PNG and GIF answers read back with the libraries' own
// decoders, in memory.
#pragma once

#include "Images.h"

#include <cstdint>
#include <string>
#include <vector>

// 8-bit PNGs of any colour type, as libpng decodes them; throws
// std::runtime_error when libpng refuses the bytes. `colourType` is libpng's
// code of the file's header.
Image DecodePng(const std::string& png, int* colourType = nullptr, int* bitDepth = nullptr);

struct DecodedGif
{
  std::string version;  // "GIF87a" or "GIF89a"
  int width = 0;
  int height = 0;
  std::vector<Image> frames;      // RGB, through each frame's palette
  std::vector<int> delays;        // hundredths of a second; -1 without a graphics control extension
  std::vector<int> paletteSizes;  // the palette each frame is drawn with
  bool loops = false;             // a NETSCAPE2.0 extension before the first frame
  int loopCount = -1;             // its count, 0 for ever
};

// As giflib's DGifSlurp reads it; throws std::runtime_error when it refuses.
DecodedGif DecodeGif(const std::string& gif);
