// Small images for the JPEG tests: PNG fixtures written with libpng and the
// answered JPEG decoded with libjpeg, both in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Image
{
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<uint8_t> pixels;  // interleaved, row after row

  uint8_t At(int x, int y, int channel) const
  {
    return pixels[(static_cast<size_t>(y) * width + x) * channels + channel];
  }
};

// Every pixel set to `value`, one sample per channel.
Image Uniform(int width, int height, const std::vector<uint8_t>& value);

// 1 channel: grey, 2: grey and alpha, 3: RGB, 4: RGBA; 8 bits a sample.
std::string EncodePng(const Image& image);

// A palette PNG whose every pixel is palette entry 0 = `rgb`.
std::string EncodePalettePng(int width, int height, const std::vector<uint8_t>& rgb);

// A 16-bit grey PNG whose every sample is `value`.
std::string EncodeGrey16Png(int width, int height, uint16_t value);

// A PNG signature, an 8-bit grey header of the given size, an empty data
// chunk and the end chunk: no pixel at all.
std::string PngHeaderOnly(uint32_t width, uint32_t height);

// A baseline JPEG of a 1- or 3-channel image.
std::string EncodeJpeg(const Image& image);

// Throws std::runtime_error when the bytes are not a JPEG.
Image DecodeJpeg(const std::string& jpeg);

// True when the JPEG's bytes begin with a start-of-image marker.
bool LooksLikeJpeg(const std::string& bytes);
