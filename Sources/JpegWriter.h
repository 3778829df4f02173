// Encodes an image as JPEG into memory with libjpeg, with the settings of the
// image library's own JPEG saver, so the bytes are the ones it writes. Its
// saver keeps libjpeg's standard error manager, which ends the process on any
// error; here an error comes back as an exception.
#pragma once

// The image library uses the POSIX locks it is built with but leaves
// their header to its user.
#include <pthread.h>

#include <CImg.h>

#include <string>

// img has three channels (RGB); any other number raises
// cimg_library::CImgArgumentException. Raises cimg_library::CImgIOException
// with libjpeg's reason; writes nothing to the process's streams.
void WriteJpeg(std::string& jpeg, const cimg_library::CImg<unsigned char>& img, unsigned int quality);
