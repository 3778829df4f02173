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

// What decoding a preview may take, counted from its header before any pixel
// buffer exists: every sample at the PNG's own width, and the 3-channel copy
// that the rendering makes. 256 MiB fits an 8192x8192 grey preview and a
// 6000x5000 16-bit mammogram (150 MB), and keeps a small file that claims a
// huge image from taking the host's memory.
const uint64_t maxPreviewBytes = 256ull << 20;

uint64_t DecodedPreviewBytes(uint32_t width, uint32_t height, unsigned int channels, unsigned int bitDepth);

// Raises cimg_library::CImgIOException, with libpng's reason, when the file
// cannot be opened or decoded or would cost more than maxPreviewBytes; img is
// then left empty or partly written. Writes nothing to the process's streams.
void ReadPng(cimg_library::CImg<unsigned char>& img, const std::string& path);
