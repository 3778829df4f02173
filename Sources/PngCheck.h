// Decodes a PNG once, in memory, before the image library gets it: the
// library leaks its row buffers when libpng fails midway, and allocates
// them for whatever size the header claims before reading a single row.
#pragma once

#include <cstdint>
#include <string>

struct PngFacts
{
  uint32_t width = 0;
  uint32_t height = 0;
  int bitDepth = 0;  // as stored in the header: 1, 2, 4, 8 or 16
};

// Larger previews are refused before any pixel buffer is allocated.
const uint64_t maxPreviewPixels = 8192ull * 8192ull;

// True when png decodes completely and holds at most maxPreviewPixels;
// otherwise false with a one-line reason.
bool InspectPng(const std::string& png, PngFacts& facts, std::string& reason);
