// The least work a JPEG answer can be: libpng decoding from memory to RGB,
// libjpeg encoding to memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Rgb
{
  unsigned width = 0, height = 0, channels = 3;
  std::vector<uint8_t> pixels;  // interleaved rows
};

// Grey PNGs come out as RGB too: the answer is always in colour.
bool DecodePngToRgb(const std::string& png, Rgb& image);

// 8-bit PNGs with their own channels: grey, grey and alpha, RGB, RGBA
// (palettes become RGB), as the image library's loader gives them.
bool DecodePngNative(const std::string& png, Rgb& image);

bool EncodeJpeg(const Rgb& image, int quality, std::string& jpeg);
