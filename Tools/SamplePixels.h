// Simple, recognisable pixel patterns: integer arithmetic only, so every run
// and every machine yields the same bytes.
#pragma once

#include <cstdint>
#include <vector>

// Stored values of a 12-bit CT slice (Hounsfield units + 1024): a skull ring
// around a brain gradient, whose size shrinks with the slice number.
std::vector<uint16_t> MakeCtSlice(int columns, int rows, int slice);

// A diagonal gradient with a bright disc and a dark square.
std::vector<uint8_t> MakeGreyPattern(int columns, int rows, int variant);

// Interleaved RGB triplets: red grows to the right, green downwards, a blue disc.
std::vector<uint8_t> MakeColourPattern(int columns, int rows, int variant);

// 12-bit values meant for MONOCHROME1 display: a horizontal ramp with two discs.
std::vector<uint16_t> MakeInvertedPattern(int columns, int rows, int variant);
