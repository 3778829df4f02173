// The region of a colour frame cut out and scaled to the answer's size with
// the image library: averaged where it shrinks, linear where it stretches.
#pragma once

#include "Rendering/OutputSize.h"
#include "Rendering/RenderedFrame.h"

void ResizeFrame(cimg_library::CImg<unsigned char>& image, const OutputSize& size);
