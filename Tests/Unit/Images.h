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

// A PNG signature, a header of the given size (8-bit grey unless told
// otherwise, Adam7 when `interlaced`), an empty data chunk and the end
// chunk: no pixel at all.
std::string PngHeaderOnly(uint32_t width, uint32_t height, int bitDepth = 8, int colourType = 0,
                          bool interlaced = false);

// A PNG as libpng writes it from rows of packed samples, `rowBytes` each:
// any colour type (libpng's codes), bit depth and interlacing, with an
// optional palette (RGB triples) and tRNS chunk (as libpng takes it: one
// alpha per palette entry, or one grey or RGB 16-bit value).
struct RawPng
{
  int width = 0;
  int height = 0;
  int colourType = 0;
  int bitDepth = 8;
  bool interlaced = false;
  std::vector<uint8_t> rows;
  std::vector<uint8_t> palette;
  std::vector<uint8_t> paletteAlpha;
  std::vector<uint16_t> transparentColour;  // 1 value for grey, 3 for RGB
  // Chunks inserted before the image data, as they are: type, data and CRC.
  std::string extraChunks;
  // Least effort for large fixtures: no filters, zlib level 1.
  bool fast = false;
};
std::string EncodeRawPng(const RawPng& png);
size_t RowBytes(const RawPng& png);

// The bytes as a zlib stream, at the best compression.
std::string Deflate(const std::string& bytes);

// A chunk with its length and CRC; a wrong CRC when `damaged`.
std::string PngChunk(const char* type, const std::string& data, bool damaged = false);

// An 8-bit grey PNG whose every sample is `grey`, with a text chunk of a
// wrong CRC before its data: libpng warns about it and reads on.
std::string GreyPngWithDamagedChunk(int width, int height, uint8_t grey);

// A baseline JPEG of a 1- or 3-channel image.
std::string EncodeJpeg(const Image& image);

// Throws std::runtime_error when the bytes are not a JPEG.
Image DecodeJpeg(const std::string& jpeg);

// True when the JPEG's bytes begin with a start-of-image marker.
bool LooksLikeJpeg(const std::string& bytes);
