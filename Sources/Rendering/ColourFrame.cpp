/*
 * Renders one frame of a colour object as an 8-bit RGB image, in three stages. DecodeFrame fills a
 * Samples buffer by one of three routes (JPEG 2000, native, other compressed) and records how that
 * buffer is laid out. ToRgb or PaletteToRgb then reads it through a SampleReader into three
 * separate planes, and RenderColourFrame burns the overlays and resizes. A stage that fails
 * returns false with the reason in `problem`, and the caller's frame is written only once the
 * conversion has succeeded.
 */
#include "Rendering/ColourFrame.h"

#include "Rendering/FrameResize.h"
#include "Rendering/Jpeg2000Frame.h"
#include "Rendering/OverlayBurn.h"
#include "Rendering/PaletteTable.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
  // What the conversion needs to know of the decoded buffer. It can differ from the header, since
  // a decoder may change the colour model or the sample width, so the conversions go by these
  // fields where the two could disagree.
  struct Samples
  {
    std::vector<uint8_t> bytes;
    uint16_t bitsAllocated = 8;
    std::string model;       // the colour model of the decoded samples
    // True when all reds come first, then all greens, then all blues; false when each pixel's
    // three samples lie together.
    bool byPlane = false;
  };

  // The frame's samples as DCMTK decodes them: only this frame is
  // decompressed, into a buffer of the frame's size.
  bool DecodeFrame(DcmDataset& dataset, const ImageHeader& header, uint32_t frameIndex, Samples& samples,
                   std::string& problem)
  {
    if (IsJpeg2000(header.transferSyntax))
    {
      DecodedFrame decoded;
      if (!DecodeJpeg2000Frame(dataset, frameIndex, header.frames, header.rows, header.columns,
                               header.samplesPerPixel, header.bitsAllocated, decoded, problem))
      {
        return false;
      }
      samples.bytes.swap(decoded.samples);
      samples.bitsAllocated = decoded.bitsAllocated;
      // OpenJPEG has undone the codestream's colour transform, and its
      // components are never subsampled here.
      samples.model = header.photometric == "YBR_FULL" ? "YBR_FULL" : "RGB";
      // Still luma and colour differences, but with a full triple for each pixel, so it must not
      // reach the branch of ToRgb that expects two pixels in four bytes.
      if (header.photometric == "YBR_FULL_422")
      {
        samples.model = "YBR_FULL";
      }
      samples.byPlane = false;
      return true;
    }

    DcmElement* element = nullptr;
    DcmPixelData* pixelData = nullptr;
    if (dataset.findAndGetElement(DCM_PixelData, element).good())
    {
      pixelData = dynamic_cast<DcmPixelData*>(element);
    }
    if (pixelData == nullptr)
    {
      problem = "its pixel data cannot be found";
      return false;
    }
    const uint64_t frameBytes = header.FrameBytes();
    if (!header.encapsulated)
    {
      // DCMTK holds the native samples in the machine's byte order; the
      // header check has made sure every frame is there.
      Uint8* all = nullptr;
      // The length is compared in 64 bits, so a high frame index cannot wrap round and pass. Frame
      // index 2 needs at least three whole frames of bytes.
      if (pixelData->getUint8Array(all).bad() || all == nullptr ||
          pixelData->getLength() < (uint64_t(frameIndex) + 1) * frameBytes)
      {
        problem = "the samples of frame " + std::to_string(frameIndex + 1) + " cannot be read";
        return false;
      }
      const Uint8* begin = all + uint64_t(frameIndex) * frameBytes;
      samples.bytes.assign(begin, begin + frameBytes);
      samples.model = header.photometric;
    }
    else
    {
      Uint32 frameSize = 0;
      // ToRgb and PaletteToRgb index by the header's rows and columns, so a decoder that counts
      // another size is refused before anything is allocated.
      if (pixelData->getUncompressedFrameSize(&dataset, frameSize).bad() || frameSize != frameBytes)
      {
        problem = "the size of frame " + std::to_string(frameIndex + 1) + " cannot be known";
        return false;
      }
      // The decoders write whole 16-bit words: an odd size gets its pad byte.
      samples.bytes.assign(frameBytes + (frameBytes & 1), 0);
      // Zero tells DCMTK that the frame's first fragment is not known, and it looks for it itself.
      Uint32 startFragment = 0;
      OFString model;
      const OFCondition decoded =
        pixelData->getUncompressedFrame(&dataset, frameIndex, startFragment, samples.bytes.data(),
                                        static_cast<Uint32>(samples.bytes.size()), model);
      if (decoded.bad())
      {
        problem = "frame " + std::to_string(frameIndex + 1) + " cannot be decoded: " + decoded.text();
        return false;
      }
      // The decoder names the model it actually produced, which can differ from the stored one;
      // the header's is used only when it names none.
      samples.model = model.empty() ? header.photometric : model.c_str();
    }
    samples.bitsAllocated = header.bitsAllocated;
    samples.byPlane = header.colourByPlane;
    return true;
  }

  // Sample i of the frame, scaled to 8 bits.
  class SampleReader
  {
  public:
    // The mask keeps the stored bits: 12 bits give 0xFFF. 32 is handled apart because shifting a
    // 32-bit value by 32 is undefined. Only a reference to the samples is kept, so they must
    // outlive the reader.
    SampleReader(const Samples& samples, uint16_t bitsStored) :
      samples_(samples),
      mask_(bitsStored >= 32 ? 0xFFFFFFFFu : ((uint32_t(1) << bitsStored) - 1))
    {
    }

    // The index counts samples, not bytes. memcpy reads the wider ones without asking for an
    // aligned address, and the mask drops whatever lies above the stored bits.
    uint32_t Raw(size_t i) const
    {
      switch (samples_.bitsAllocated)
      {
        case 8:
          return samples_.bytes[i] & mask_;
        case 16:
        {
          uint16_t value;
          std::memcpy(&value, samples_.bytes.data() + 2 * i, 2);
          return value & mask_;
        }
        default:
        {
          uint32_t value;
          std::memcpy(&value, samples_.bytes.data() + 4 * i, 4);
          return value & mask_;
        }
      }
    }

    uint8_t Eight(size_t i) const
    {
      const uint64_t raw = Raw(i);
      // Rounds to nearest: with 12 bits, 2048 gives (2048 * 255 + 2047) / 4095 = 128, and the
      // maximum 4095 gives 255. The 64-bit product keeps 32-bit samples from overflowing.
      return static_cast<uint8_t>(mask_ == 0xFF ? raw : (raw * 255 + mask_ / 2) / mask_);
    }

  private:
    const Samples& samples_;
    uint32_t mask_;
  };


  // Full-range YCbCr to RGB (PS3.3 C.7.6.3.1.2) with DCMTK's own constants
  // and truncation, so that a colour object looks here as in the host's
  // preview.
  unsigned char Truncated(double value)
  {
    return static_cast<unsigned char>(value < 0.0 ? 0.0 : (value > 255.0 ? 255.0 : value));
  }

  // Truncation shows on neutral pixels: 100, 128, 128 gives 100.7, 99.5 and 100.9, stored as 100,
  // 99, 100. Rounding instead would no longer match DCMTK's result.
  void YbrToRgb(double y, double cb, double cr, unsigned char* r, unsigned char* g, unsigned char* b)
  {
    *r = Truncated(y + 1.4020 * cr - 0.7010 * 255.0);
    *g = Truncated(y - 0.3441 * cb - 0.7141 * cr + 0.5291 * 255.0);
    *b = Truncated(y + 1.7720 * cb - 0.8859 * 255.0);
  }

  bool ToRgb(const Samples& samples, const ImageHeader& header, cimg_library::CImg<unsigned char>& rgb,
             std::string& problem)
  {
    const uint32_t width = header.columns;
    const uint32_t height = header.rows;
    const size_t pixels = size_t(width) * height;
    rgb.assign(width, height, 1, 3);
    unsigned char* red = rgb.data(0, 0, 0, 0);
    unsigned char* green = rgb.data(0, 0, 0, 1);
    unsigned char* blue = rgb.data(0, 0, 0, 2);
    // The smaller width wins, so that 8-bit decoded samples under a header of 12 stored bits are
    // scaled by 255 and not by 4095, which would turn them almost black.
    const SampleReader reader(samples, std::min<uint16_t>(header.bitsStored, samples.bitsAllocated));

    if (samples.model == "RGB" || samples.model == "YBR_FULL")
    {
      const bool ybr = samples.model == "YBR_FULL";
      // The constants of YbrToRgb assume a range of 0 to 255.
      if (ybr && samples.bitsAllocated != 8)
      {
        problem = "its YBR_FULL samples are not 8 bits";
        return false;
      }
      for (size_t i = 0; i < pixels; i++)
      {
        // In a frame of 100 pixels, pixel 2 is at samples 6, 7, 8 when interleaved and at 2, 102,
        // 202 by plane.
        const size_t r = samples.byPlane ? i : 3 * i;
        const size_t g = samples.byPlane ? pixels + i : 3 * i + 1;
        const size_t b = samples.byPlane ? 2 * pixels + i : 3 * i + 2;
        if (ybr)
        {
          YbrToRgb(reader.Raw(r), reader.Raw(g), reader.Raw(b), red + i, green + i, blue + i);
        }
        else
        {
          red[i] = reader.Eight(r);
          green[i] = reader.Eight(g);
          blue[i] = reader.Eight(b);
        }
      }
      return true;
    }
    if (samples.model == "YBR_FULL_422")
    {
      // Two pixels share one blue and one red difference: Y1 Y2 Cb Cr.
      if (samples.bitsAllocated != 8 || width % 2 != 0)
      {
        problem = "its YBR_FULL_422 samples are not 8 bits of an even width";
        return false;
      }
      for (size_t i = 0; i < pixels; i += 2)
      {
        // Two bytes a pixel on average: the pair starting at pixel 2 takes bytes 4 and 5 as luma,
        // 6 and 7 as the shared differences.
        const size_t at = 2 * i;
        const double cb = reader.Raw(at + 2), cr = reader.Raw(at + 3);
        YbrToRgb(reader.Raw(at), cb, cr, red + i, green + i, blue + i);
        YbrToRgb(reader.Raw(at + 1), cb, cr, red + i + 1, green + i + 1, blue + i + 1);
      }
      return true;
    }
    problem = "its decoded colour model '" + samples.model + "' is not one that is rendered";
    return false;
  }

  // Each pixel is a single sample, an index into the object's colour table, so it is read raw:
  // scaling it to 8 bits would pick another entry.
  bool PaletteToRgb(DcmDataset& dataset, const Samples& samples, const ImageHeader& header,
                    cimg_library::CImg<unsigned char>& rgb, std::string& problem)
  {
    PaletteTable table;
    if (!table.Read(dataset, header.signedPixels, problem))
    {
      return false;
    }
    const size_t pixels = size_t(header.columns) * header.rows;
    rgb.assign(header.columns, header.rows, 1, 3);
    unsigned char* planes[3] = { rgb.data(0, 0, 0, 0), rgb.data(0, 0, 0, 1), rgb.data(0, 0, 0, 2) };
    const SampleReader reader(samples, std::min<uint16_t>(header.bitsStored, samples.bitsAllocated));
    const uint32_t signBit = header.bitsStored >= 32 ? 0 : (1u << (header.bitsStored - 1));
    for (size_t i = 0; i < pixels; i++)
    {
      const uint32_t raw = reader.Raw(i);
      // Extends the sign from the stored width: with 8 bits stored, 254 has the sign bit 128 set
      // and becomes 254 - 256 = -2.
      const int64_t index = header.signedPixels && (raw & signBit) != 0 ? int64_t(raw) - 2 * int64_t(signBit)
                                                                         : int64_t(raw);
      table.Look(index, planes[0] + i, planes[1] + i, planes[2] + i);
    }
    return true;
  }
}


bool RenderColourFrame(DcmDataset& dataset, const ImageHeader& header, uint32_t frameIndex, const OutputSize& size,
                       RenderedFrame& frame, std::string& problem)
{
  Samples samples;
  if (!DecodeFrame(dataset, header, frameIndex, samples, problem))
  {
    return false;
  }
  cimg_library::CImg<unsigned char> rgb;
  // Chosen by the header, not by samples.model: DecodeFrame labels a JPEG 2000 palette frame
  // "RGB", and ToRgb would then read three samples a pixel where there is one.
  const bool converted = header.photometric == "PALETTE COLOR" ? PaletteToRgb(dataset, samples, header, rgb, problem)
                                                               : ToRgb(samples, header, rgb, problem);
  if (!converted)
  {
    return false;
  }
  // Swapping with an empty vector releases the memory at once, where clear() would keep the
  // capacity during the resize.
  std::vector<uint8_t>().swap(samples.bytes);
  // Overlays are burned before the resize, while the image still has the frame's own pixel grid;
  // they are then scaled along with it.
  BurnOverlays(dataset, frameIndex, rgb);
  ResizeFrame(rgb, size);
  frame.image.swap(rgb);
  frame.window = "Colour";
  return true;
}
