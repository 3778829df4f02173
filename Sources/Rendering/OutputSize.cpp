/*
 * Reduces a fractional region and the size limits to whole pixels. The region is cut on each axis
 * first, since the scale depends on what it leaves.
 */
#include "Rendering/OutputSize.h"

#include <algorithm>
#include <cmath>

namespace
{
  // [floor(low * size), ceil(high * size)), within the image, at least one pixel.
  void Span(double low, double high, uint32_t size, uint32_t& start, uint32_t& length)
  {
    // Edges are clamped to 0..1, then rounded outwards: on 512 pixels, 0.3 to 0.5 covers 153 up to
    // 256, a length of 103.
    const double first = std::floor(std::min(std::max(low, 0.0), 1.0) * size);
    const double last = std::ceil(std::min(std::max(high, 0.0), 1.0) * size);
    // A low edge of 1.0 would start past the last pixel, so the start stops at size - 1; the end
    // stays at least one beyond it, even when high is below low.
    start = static_cast<uint32_t>(std::min<double>(first, size - 1));
    const uint32_t end = std::max<uint32_t>(start + 1, static_cast<uint32_t>(std::min<double>(last, size)));
    length = end - start;
  }

  uint32_t Side(double displayed, double scale)
  {
    return static_cast<uint32_t>(std::max(1.0, std::floor(displayed * scale + 0.5)));
  }
}


OutputSize ComputeOutputSize(uint32_t columns, uint32_t rows, double pixelAspect, const RenderOptions& options)
{
  OutputSize size;
  if (options.hasRegion)
  {
    Span(options.region[0], options.region[2], columns, size.left, size.width);
    Span(options.region[1], options.region[3], rows, size.top, size.height);
  }
  else
  {
    size.width = columns;
    size.height = rows;
  }

  // An aspect of 0.5 keeps the width and doubles the height; neither axis shrinks.
  const double displayedWidth = size.width * std::max(1.0, pixelAspect);
  const double displayedHeight = size.height * std::max(1.0, 1.0 / pixelAspect);
  double scale = 1.0;
  if (options.columns > 0)
  {
    scale = std::min(scale, options.columns / displayedWidth);
  }
  if (options.rows > 0)
  {
    scale = std::min(scale, options.rows / displayedHeight);
  }
  size.outputWidth = Side(displayedWidth, scale);
  size.outputHeight = Side(displayedHeight, scale);
  if (options.columns > 0)
  {
    // Keeps the limit exact whatever the floating-point product gave.
    size.outputWidth = std::min(size.outputWidth, options.columns);
  }
  if (options.rows > 0)
  {
    size.outputHeight = std::min(size.outputHeight, options.rows);
  }
  return size;
}
