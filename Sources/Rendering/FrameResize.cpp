#include "Rendering/FrameResize.h"

namespace
{
  // The image library's interpolation codes.
  const int movingAverage = 2;
  const int linear = 3;
}


void ResizeFrame(cimg_library::CImg<unsigned char>& image, const OutputSize& size)
{
  if (size.left != 0 || size.top != 0 || size.width != static_cast<uint32_t>(image.width()) ||
      size.height != static_cast<uint32_t>(image.height()))
  {
    image.crop(static_cast<int>(size.left), static_cast<int>(size.top), static_cast<int>(size.left + size.width - 1),
               static_cast<int>(size.top + size.height - 1));
  }
  // One axis at a time: a pixel aspect may stretch one while the size shrinks the other.
  if (size.outputWidth != size.width)
  {
    image.resize(static_cast<int>(size.outputWidth), image.height(), 1, image.spectrum(),
                 size.outputWidth < size.width ? movingAverage : linear);
  }
  if (size.outputHeight != size.height)
  {
    image.resize(image.width(), static_cast<int>(size.outputHeight), 1, image.spectrum(),
                 size.outputHeight < size.height ? movingAverage : linear);
  }
}
