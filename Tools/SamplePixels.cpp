/*
 * Computes each pattern pixel by pixel, row after row from the top left, into a vector that is
 * returned by value. The four makers share two helpers: InsideEllipse decides which shape a pixel
 * belongs to, and Ramp supplies the gradients. Where shapes overlap, the order of the tests
 * decides which value wins. The last parameter shifts or shrinks a shape, so that instances of one
 * series differ.
 */
#include "SamplePixels.h"

#include <cstddef>

namespace
{
  // True when (x, y) lies inside the ellipse centred at (cx, cy) with half-axes a and b.
  bool InsideEllipse(int x, int y, int cx, int cy, int a, int b)
  {
    // Without this test two zero half-axes would match every point, and negative ones would act as
    // positive once squared.
    if (a <= 0 || b <= 0)
    {
      return false;
    }
    // The products below multiply four lengths and outgrow 32 bits for images of about a thousand
    // pixels a side.
    const int64_t dx = x - cx;
    const int64_t dy = y - cy;
    const int64_t aa = static_cast<int64_t>(a) * a;
    const int64_t bb = static_cast<int64_t>(b) * b;
    // The ellipse equation multiplied by aa * bb, which avoids division. Points on the edge count
    // as inside.
    return dx * dx * bb + dy * dy * aa <= aa * bb;
  }

  int Ramp(int position, int length, int top)
  {
    // Multiplies before dividing to keep precision: Ramp(64, 128, 40) is 2560 / 127 = 20. The last
    // position gives exactly top, and a length of 1 would divide by zero.
    return length > 1 ? position * top / (length - 1) : 0;
  }
}

std::vector<uint16_t> MakeCtSlice(int columns, int rows, int slice)
{
  // Must match the rescale intercept of -1024 in the writer. It also keeps stored values positive:
  // -1000 becomes 24 and 800 becomes 1824, within 12 bits.
  const int offset = 1024;
  const int scale = 100 - 10 * slice;  // per cent of the largest slice
  const int cx = columns / 2;
  const int cy = rows / 2;
  // For 128 columns this gives 53, 47 and 42 for slices 0, 1 and 2.
  const int outerA = columns * 42 / 100 * scale / 100;
  const int outerB = rows * 46 / 100 * scale / 100;
  const int ring = 5;

  std::vector<uint16_t> pixels(static_cast<std::size_t>(columns) * rows);
  for (int y = 0; y < rows; y++)
  {
    for (int x = 0; x < columns; x++)
    {
      int hounsfield = -1000;
      // The inner ellipse is tested first, so the outer test below catches only the ring between
      // the two.
      if (InsideEllipse(x, y, cx, cy, outerA - ring, outerB - ring))
      {
        hounsfield = 20 + Ramp(y, rows, 40);
        if (InsideEllipse(x, y, cx, cy - rows / 16, columns / 10 - 2 * slice, rows / 7))
        {
          hounsfield = 5;  // ventricles
        }
        if (InsideEllipse(x, y, cx + columns / 5, cy + rows / 6, 6, 6))
        {
          hounsfield = 90;  // a small bright lesion
        }
      }
      else if (InsideEllipse(x, y, cx, cy, outerA, outerB))
      {
        hounsfield = 800;  // bone
      }
      pixels[static_cast<std::size_t>(y) * columns + x] = static_cast<uint16_t>(hounsfield + offset);
    }
  }
  return pixels;
}

std::vector<uint8_t> MakeGreyPattern(int columns, int rows, int variant)
{
  const int radius = (columns < rows ? columns : rows) / 4;
  // Variant 0 puts the disc at a third of the width, and each further variant moves it a sixth to
  // the right.
  const int cx = columns / 3 + variant * columns / 6;
  const int cy = rows / 2;

  std::vector<uint8_t> pixels(static_cast<std::size_t>(columns) * rows);
  for (int y = 0; y < rows; y++)
  {
    for (int x = 0; x < columns; x++)
    {
      int value = (Ramp(x, columns, 255) + Ramp(y, rows, 255)) / 2;
      // Tested before the dark corner, so the disc would win where they meet.
      if (InsideEllipse(x, y, cx, cy, radius, radius))
      {
        value = 255;
      }
      else if (x >= columns * 3 / 4 && y >= rows * 3 / 4)
      {
        value = 0;
      }
      pixels[static_cast<std::size_t>(y) * columns + x] = static_cast<uint8_t>(value);
    }
  }
  return pixels;
}

std::vector<uint8_t> MakeColourPattern(int columns, int rows, int variant)
{
  const int radius = (columns < rows ? columns : rows) / 4;
  // An eighth of the width left of centre for variant 0, right for any other: 60 for 160 columns,
  // 160 for 256.
  const int cx = columns / 2 + (variant == 0 ? -columns / 8 : columns / 8);
  const int cy = rows / 2;

  std::vector<uint8_t> pixels(static_cast<std::size_t>(columns) * rows * 3);
  for (int y = 0; y < rows; y++)
  {
    for (int x = 0; x < columns; x++)
    {
      uint8_t* rgb = &pixels[(static_cast<std::size_t>(y) * columns + x) * 3];
      rgb[0] = static_cast<uint8_t>(Ramp(x, columns, 255));
      rgb[1] = static_cast<uint8_t>(Ramp(y, rows, 255));
      rgb[2] = InsideEllipse(x, y, cx, cy, radius, radius) ? 255 : 64;
    }
  }
  return pixels;
}

std::vector<uint16_t> MakeInvertedPattern(int columns, int rows, int variant)
{
  const int radius = (columns < rows ? columns : rows) / 6;

  std::vector<uint16_t> pixels(static_cast<std::size_t>(columns) * rows);
  for (int y = 0; y < rows; y++)
  {
    for (int x = 0; x < columns; x++)
    {
      // 4095 is the largest 12-bit value, matching the 12 stored bits the writer declares.
      int value = Ramp(x, columns, 4095);
      if (InsideEllipse(x, y, columns / 3, rows / 3 + variant * rows / 4, radius, radius))
      {
        value = 4000;  // shown dark
      }
      else if (InsideEllipse(x, y, columns * 2 / 3, rows * 2 / 3, radius, radius))
      {
        value = 200;   // shown bright
      }
      pixels[static_cast<std::size_t>(y) * columns + x] = static_cast<uint16_t>(value);
    }
  }
  return pixels;
}
