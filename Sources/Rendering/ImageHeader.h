// What the data set says of its pixels, read and checked before anything is
// decoded: a header that does not hold together, or pixel data shorter than
// it declares, is refused here.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <cstdint>
#include <string>

class DcmDataset;
class DcmPixelData;

struct ImageHeader
{
  uint32_t rows = 0;
  uint32_t columns = 0;
  uint32_t samplesPerPixel = 1;
  uint16_t bitsAllocated = 0;
  uint16_t bitsStored = 0;
  bool signedPixels = false;
  bool colourByPlane = false;   // Planar Configuration 1
  uint32_t frames = 1;
  std::string photometric;
  E_TransferSyntax transferSyntax = EXS_Unknown;
  bool encapsulated = false;
  // Width over height of one pixel as a viewer shows it (Pixel Aspect
  // Ratio, else Pixel Spacing); 1 when neither says otherwise.
  double pixelAspect = 1.0;

  bool IsMonochrome() const
  {
    return photometric == "MONOCHROME1" || photometric == "MONOCHROME2";
  }

  // Bytes of one frame as native samples (two samples a pixel for
  // native YBR_FULL_422, which carries its colour at half the width; its
  // decoders give three).
  uint64_t FrameBytes() const;
};

// Most frames an object may declare.
const uint32_t maximumFrameCount = 65535;

enum class HeaderResult
{
  Image,
  NoPixels,
  Refused
};

// The object's Pixel Data, or null when it has none: then it is no image.
DcmPixelData* FindPixelData(DcmDataset& dataset);

// NoPixels when FindPixelData finds none. On Refused, `problem` holds the reason.
HeaderResult ReadImageHeader(DcmDataset& dataset, ImageHeader& header, std::string& problem);
