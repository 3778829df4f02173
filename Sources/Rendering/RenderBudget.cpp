/*
 * Adds up byte estimates from header fields and the output size alone, in 64 bits from the first
 * factor on so that large dimensions cannot wrap.
 */
#include "Rendering/RenderBudget.h"

#include "Rendering/Jpeg2000Frame.h"

uint64_t FrameCost(const ImageHeader& header, const OutputSize& size)
{
  const uint64_t samples = uint64_t(header.rows) * header.columns * header.samplesPerPixel;
  const uint64_t decoder = IsJpeg2000(header.transferSyntax) ? samples * 8 : 0;
  const uint64_t toolkit = samples * (4 + 8);
  // A region is cut out into an image of its own before it is scaled.
  const uint64_t region = uint64_t(size.width) * size.height * header.samplesPerPixel * 8;
  // Comes to 16 bytes for each answer pixel.
  const uint64_t output = uint64_t(size.outputWidth) * size.outputHeight * (8 + 1 + 3 + 3 + 1);
  return header.FrameBytes() + decoder + toolkit + region + output;
}


uint64_t DecodedPixelBytes(const ImageHeader& header)
{
  // Bits are rounded up to whole bytes: 12 allocated bits count as 2.
  return uint64_t(header.rows) * header.columns * header.samplesPerPixel * ((header.bitsAllocated + 7u) / 8u) *
         header.frames;
}
