// Encodes a rendered image as PNG into memory with libpng: 8 bits a sample,
// lossless, the same bytes for the same image.
#pragma once

// The image library uses the POSIX locks it is built with but leaves
// their header to its user.
#include <pthread.h>

#include <CImg.h>

#include <cstdint>
#include <string>

// The most the writer holds at once for an image of width x height pixels
// and 1 or 3 channels, the image itself aside: the output at its worst (the
// samples stored uncompressed), as it grows, and libpng's and zlib's state.
uint64_t PngWriterBytesAtMost(uint32_t width, uint32_t height, unsigned int channels);

// 8-bit PNG of a grey (1 channel) or colour (3 channels) image, libpng called directly.
// Raises cimg_library::CImgIOException with libpng's reason; writes nothing to the process's streams.
void WritePng(std::string& png, const cimg_library::CImg<unsigned char>& image);
