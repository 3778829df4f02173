/*
 * Fills an ImageHeader from a data set and stops at the first required field that is missing, out
 * of range or at odds with another. Size, samples and bit depths are read first, then the
 * photometric interpretation they are judged against, then the frame count and the transfer
 * syntax. The last step weighs the pixel data against all of these, counting fragments when it is
 * encapsulated and bytes when it is native. A refusal leaves the header partly filled, so its
 * fields count only when the result is HeaderResult::Image.
 */
#include "Rendering/ImageHeader.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>

#include <cmath>

namespace
{
  bool IsColour(const std::string& photometric)
  {
    return photometric == "RGB" || photometric == "YBR_FULL" || photometric == "YBR_FULL_422" ||
           photometric == "YBR_ICT" || photometric == "YBR_RCT" || photometric == "YBR_PARTIAL_422" ||
           photometric == "YBR_PARTIAL_420";
  }

  // Two positive numbers of the data set (integers or decimals, by the
  // element's VR), as a ratio first / second.
  bool Ratio(DcmDataset& dataset, const DcmTagKey& tag, double& ratio)
  {
    double values[2] = { 0.0, 0.0 };
    // The integer read is tried only when the decimal one fails; when both fail the value stays 0
    // and is refused below.
    for (unsigned long i = 0; i < 2; i++)
    {
      Float64 decimal = 0.0;
      Sint32 integer = 0;
      if (dataset.findAndGetFloat64(tag, decimal, i).good())
      {
        values[i] = decimal;
      }
      else if (dataset.findAndGetSint32(tag, integer, i).good())
      {
        values[i] = integer;
      }
      // The negated comparison also refuses NaN, which is not greater than anything. `ratio` is
      // then left as the caller set it.
      if (!(values[i] > 0.0) || !std::isfinite(values[i]))
      {
        return false;
      }
    }
    ratio = values[0] / values[1];
    return true;
  }

  // Pixel Aspect Ratio is vertical\horizontal and Pixel Spacing row\column
  // spacing: both give a pixel's height over its width. Ratios past 16:1
  // are taken for mistakes and ignored.
  double PixelAspect(DcmDataset& dataset)
  {
    double heightOverWidth = 1.0;
    // Pixel Spacing is consulted only when Pixel Aspect Ratio gives no ratio at all.
    if (!Ratio(dataset, DCM_PixelAspectRatio, heightOverWidth) &&
        !Ratio(dataset, DCM_PixelSpacing, heightOverWidth))
    {
      return 1.0;
    }
    if (heightOverWidth > 16.0 || heightOverWidth < 1.0 / 16.0)
    {
      return 1.0;
    }
    // Turned over because the header keeps width over height: an aspect ratio of 2\1, pixels twice
    // as tall as wide, gives 0.5.
    return 1.0 / heightOverWidth;
  }

  // Leaves `value` alone on failure, so a caller's default survives an absent element.
  bool ReadUint16(DcmDataset& dataset, const DcmTagKey& tag, uint16_t& value)
  {
    Uint16 read = 0;
    if (dataset.findAndGetUint16(tag, read).bad())
    {
      return false;
    }
    value = read;
    return true;
  }
}


// Bits are rounded up to whole bytes: 10 x 10 grey pixels of 1 bit are 100 bits, so 13 bytes. The
// answer depends on `encapsulated`, which must be set before the call.
uint64_t ImageHeader::FrameBytes() const
{
  const uint64_t pixels = uint64_t(rows) * columns;
  const uint64_t samples = !encapsulated && photometric == "YBR_FULL_422" ? pixels * 2 : pixels * samplesPerPixel;
  return (samples * bitsAllocated + 7) / 8;
}


DcmPixelData* FindPixelData(DcmDataset& dataset)
{
  DcmElement* element = nullptr;
  if (dataset.findAndGetElement(DCM_PixelData, element).bad())
  {
    return nullptr;
  }
  // An element of another class gives null here, the same answer as no element.
  return dynamic_cast<DcmPixelData*>(element);
}


HeaderResult ReadImageHeader(DcmDataset& dataset, ImageHeader& header, std::string& problem)
{
  DcmPixelData* const pixelData = FindPixelData(dataset);
  if (pixelData == nullptr)
  {
    return HeaderResult::NoPixels;
  }

  // Samples, representation and planar configuration keep these defaults when absent, since the
  // results of their reads are ignored; rows and columns have no usable default and must be
  // present.
  uint16_t rows = 0, columns = 0, samples = 1, representation = 0, planar = 0;
  if (!ReadUint16(dataset, DCM_Rows, rows) || !ReadUint16(dataset, DCM_Columns, columns) || rows == 0 ||
      columns == 0)
  {
    problem = "its header declares no image size";
    return HeaderResult::Refused;
  }
  header.rows = rows;
  header.columns = columns;
  ReadUint16(dataset, DCM_SamplesPerPixel, samples);
  header.samplesPerPixel = samples;
  if (!ReadUint16(dataset, DCM_BitsAllocated, header.bitsAllocated) ||
      !ReadUint16(dataset, DCM_BitsStored, header.bitsStored))
  {
    problem = "its header declares no bits allocated or stored";
    return HeaderResult::Refused;
  }
  ReadUint16(dataset, DCM_PixelRepresentation, representation);
  header.signedPixels = representation == 1;
  ReadUint16(dataset, DCM_PlanarConfiguration, planar);
  header.colourByPlane = planar == 1;

  // An absent element leaves this empty, which matches no known name and is refused below.
  OFString photometric;
  dataset.findAndGetOFString(DCM_PhotometricInterpretation, photometric);
  header.photometric = photometric.c_str();

  const bool grey = header.IsMonochrome();
  const bool palette = header.photometric == "PALETTE COLOR";
  const bool colour = IsColour(header.photometric);
  if (!grey && !palette && !colour)
  {
    problem = "its photometric interpretation '" + header.photometric + "' is not one that is rendered";
    return HeaderResult::Refused;
  }
  if (samples != (colour ? 3 : 1))
  {
    problem = "it declares " + std::to_string(samples) + " samples a pixel for " + header.photometric;
    return HeaderResult::Refused;
  }
  const uint16_t allocated = header.bitsAllocated;
  // One bit a pixel is accepted for grey only; the packed length reckoned further down relies on
  // that, as it counts one sample a pixel.
  const bool allocationFits = grey     ? (allocated == 1 || allocated == 8 || allocated == 16 || allocated == 32)
                              : palette ? (allocated == 8 || allocated == 16)
                                        : (allocated == 8 || allocated == 16 || allocated == 32);
  if (!allocationFits || header.bitsStored == 0 || header.bitsStored > allocated)
  {
    problem = "it declares " + std::to_string(header.bitsStored) + " bits stored in " + std::to_string(allocated) +
              " allocated for " + header.photometric;
    return HeaderResult::Refused;
  }

  Sint32 frames = 1;
  // No Number of Frames means a single frame, but one that is present and unreadable is refused
  // rather than taken as 1.
  if (dataset.tagExists(DCM_NumberOfFrames) && dataset.findAndGetSint32(DCM_NumberOfFrames, frames).bad())
  {
    problem = "its Number of Frames cannot be read";
    return HeaderResult::Refused;
  }
  // Zero and negative counts must stop here, before the cast to unsigned would turn a negative one
  // into a huge count.
  if (frames < 1 || frames > static_cast<Sint32>(maximumFrameCount))
  {
    problem = "it declares " + std::to_string(frames) + " frames";
    return HeaderResult::Refused;
  }
  header.frames = static_cast<uint32_t>(frames);
  header.pixelAspect = PixelAspect(dataset);

  header.transferSyntax = dataset.getOriginalXfer();
  // Set before FrameBytes is called below, which counts YBR_FULL_422 samples differently for
  // native data.
  header.encapsulated = DcmXfer(header.transferSyntax).isEncapsulated();
  if (header.encapsulated)
  {
    DcmPixelSequence* fragments = nullptr;
    if (pixelData->getEncapsulatedRepresentation(header.transferSyntax, nullptr, fragments).bad() ||
        fragments == nullptr)
    {
      problem = "its compressed pixel data cannot be found";
      return HeaderResult::Refused;
    }
    // Item 0 is the offset table; every frame has at least one fragment.
    const unsigned long fragmentCount = fragments->card() > 0 ? fragments->card() - 1 : 0;
    // Ten frames need at least eleven items: the offset table and ten fragments. More are
    // accepted, since a frame may span several.
    if (fragmentCount < header.frames)
    {
      problem = "it declares " + std::to_string(header.frames) + " frames but its pixel data holds " +
                std::to_string(fragmentCount) + " fragments";
      return HeaderResult::Refused;
    }
  }
  else
  {
    const uint64_t pixels = uint64_t(header.rows) * header.columns;
    // One-bit frames follow each other without padding, so the bits of all frames are summed
    // before rounding: three frames of 10 x 10 take 38 bytes, not 3 x 13 = 39.
    const uint64_t declared = header.bitsAllocated == 1 ? (pixels * header.frames + 7) / 8
                                                        : header.FrameBytes() * header.frames;
    const uint64_t held = pixelData->getLength();
    // Only a shortage is refused; extra bytes, such as padding to an even length, pass.
    if (held < declared)
    {
      problem = "its pixel data holds " + std::to_string(held) + " bytes, less than the " + std::to_string(declared) +
                " its header declares";
      return HeaderResult::Refused;
    }
  }
  return HeaderResult::Image;
}
