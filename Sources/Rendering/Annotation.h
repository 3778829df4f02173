// Text drawn into rendered images with the image library's built-in
// 13-pixel font.
#pragma once

// The image library uses the POSIX locks it is built with but leaves
// their header to its user.
#include <pthread.h>

#include <CImg.h>

#include <string>
#include <vector>

// Draws `lines` inside the image on an opaque strip under the banner (the banner is drawn
// at 10,10 in the built-in 13-pixel font, as the preview does), legible on any image.
// Characters the font lacks are drawn as '?'. Lines that do not fit are cut, never drawn outside.
// The font has printable ASCII only: any other byte is a '?', and so is each
// UTF-8 sequence of several bytes.
void DrawAnnotation(cimg_library::CImg<unsigned char>& image, const std::vector<std::string>& lines);
// Draws the banner "Kelvane WADO sample plugin" in red at 10,10, exactly as the preview path does.
void DrawBanner(cimg_library::CImg<unsigned char>& image);
