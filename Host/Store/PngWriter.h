// Encodes 8-bit grey or RGB pixels as a PNG in memory (libpng).
#pragma once

#include <cstdint>
#include <string>

// pixels holds height rows of width * channels bytes; channels is 1 (grey)
// or 3 (RGB). Returns false when libpng refuses the image.
bool EncodePng(const uint8_t* pixels, unsigned width, unsigned height, unsigned channels,
               std::string& png);
