// Where the answer's pixels come from and how large it is: the region, in
// stored pixels, and the answer's size, from the source as a viewer shows it
// (stretched along one axis where a pixel is not square), kept within the
// rows and columns asked for with its aspect, and never enlarged.
#pragma once

#include "Request/WadoRequest.h"

#include <cstdint>

struct OutputSize
{
  // The region of the stored frame that is drawn.
  uint32_t left = 0;
  uint32_t top = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  // The answer's size.
  uint32_t outputWidth = 0;
  uint32_t outputHeight = 0;
};

// `pixelAspect` is a pixel's width over its height. The region's edges are
// floor(xmin * columns), floor(ymin * rows), ceil(xmax * columns) and
// ceil(ymax * rows), at least one pixel; its displayed size is its stored
// size times the aspect along the axis it stretches; the answer is that size
// times the largest scale of at most 1 that fits the rows and columns asked
// for, each side rounded to the nearest pixel and at least 1.
OutputSize ComputeOutputSize(uint32_t columns, uint32_t rows, double pixelAspect, const RenderOptions& options);
