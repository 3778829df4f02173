// One frame drawn at the answer's size, before the banner.
#pragma once

// The image library uses the POSIX locks it is built with but leaves
// their header to its user.
#include <pthread.h>

#include <CImg.h>

#include <string>

struct RenderedFrame
{
  cimg_library::CImg<unsigned char> image;  // 1 channel (grey) or 3 (RGB)
  std::string window;                        // the VOI used, for the annotation
};
