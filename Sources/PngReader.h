// Decodes a PNG file once, with libpng, straight into the image the preview
// is rendered from. The channels are those of the image library's own PNG
// loader: grey, grey and alpha, colour, colour and alpha (a palette is
// colour, a tRNS chunk adds alpha); 16-bit samples are scaled to 8 bits, as
// an 8-bit image cannot hold them.
#pragma once

// The image library uses the POSIX locks it is built with but leaves
// their header to its user.
#include <pthread.h>

#include <CImg.h>

#include <cstdint>
#include <string>

// What rendering a preview may take beyond its file, counted from its header
// before any pixel buffer exists: every buffer of the costliest step, at 8
// bits a sample (16-bit samples are scaled while they are decoded), and the
// codecs' own state. 256 MiB fits an 8000x8000 grey preview, a 6000x6000
// 16-bit RGBA one and a 6000x5000 16-bit mammogram, and keeps a small file
// that claims a huge image from taking the host's memory. The JPEG's own
// bytes past its first block are not counted: they grow with what the image
// holds, not with its size.
const uint64_t maxPreviewBytes = 256ull << 20;
const uint64_t codecStateBytes = 256ull << 10;

uint64_t DecodedPreviewBytes(uint32_t width, uint32_t height, unsigned int channels, bool interlaced);

// Decodes the PNG file `png`, named `path` in messages. Raises
// cimg_library::CImgIOException, with libpng's reason, when it cannot be
// decoded or would cost more than maxPreviewBytes; img is then left empty or
// partly written. Writes nothing to the process's streams.
void ReadPng(cimg_library::CImg<unsigned char>& img, const std::string& png, const std::string& path);
