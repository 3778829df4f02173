/*
 * Rewrites a data set's pixel data in another transfer syntax, in place. Transcode reads the image
 * header, refuses what would decode past the bound, then decodes compressed pixels to native ones:
 * JPEG 2000 frame by frame, the rest through DCMTK's codecs. Native samples are then encoded when
 * the target is compressed. DCMTK's codecs must be registered beforehand. The steps share one data
 * set, so a late failure can leave it already changed; the reason is in `problem`.
 */
#include "Dataset/Transcoder.h"

#include "Rendering/ImageHeader.h"
#include "Rendering/Jpeg2000Frame.h"
#include "Rendering/RenderBudget.h"
#include "Rendering/RleCheck.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmjpeg/djrplol.h>
#include <dcmtk/dcmjpls/djrparam.h>

#include <cstring>
#include <memory>

namespace
{
  std::string Name(E_TransferSyntax syntax)
  {
    return DcmXfer(syntax).getXferName();
  }

  // Frame after frame, straight into the new pixel data element.
  bool DecodeJpeg2000(DcmDataset& dataset, const ImageHeader& header, std::string& problem)
  {
    // The cast comes first so that the product is computed in 64 bits. Bits round up to whole
    // bytes: 512 x 512 with 1 sample of 12 bits gives 512 * 512 * 1 * 2 = 524288.
    const uint64_t frameBytes =
      uint64_t(header.rows) * header.columns * header.samplesPerPixel * ((header.bitsAllocated + 7u) / 8u);
    std::unique_ptr<DcmPixelData> pixels(
      new DcmPixelData(DcmTag(DCM_PixelData, header.bitsAllocated > 8 ? EVR_OW : EVR_OB)));
    Uint8* target = nullptr;
    Uint16* words = nullptr;
    // Only one of `words` and `target` is set here. The 16-bit call counts words, hence the half:
    // 10 frames of 524288 bytes are 2621440 words.
    const OFCondition created =
      header.bitsAllocated > 8
        ? pixels->createUint16Array(static_cast<Uint32>(frameBytes * header.frames / 2), words)
        : pixels->createUint8Array(static_cast<Uint32>(frameBytes * header.frames), target);
    if (created.bad())
    {
      problem = std::string("DCMTK cannot hold its decoded pixel data: ") + created.text();
      return false;
    }
    if (words != nullptr)
    {
      target = reinterpret_cast<Uint8*>(words);
    }
    for (uint32_t i = 0; i < header.frames; i++)
    {
      DecodedFrame frame;
      if (!DecodeJpeg2000Frame(dataset, i, header.frames, header.rows, header.columns, header.samplesPerPixel,
                               header.bitsAllocated, frame, problem))
      {
        return false;
      }
      // The copy below relies on this exact size: a longer frame would run into the next one or
      // past the end of the block, a shorter one would leave samples unset.
      if (frame.samples.size() != frameBytes)
      {
        problem = "its JPEG 2000 frame " + std::to_string(i + 1) + " decodes to " +
                  std::to_string(frame.samples.size()) + " bytes, not the " + std::to_string(frameBytes) +
                  " its header declares";
        return false;
      }
      std::memcpy(target + i * frameBytes, frame.samples.data(), frame.samples.size());
    }
    // OpenJPEG undoes the component transform: the samples are RGB now.
    if (header.photometric == "YBR_RCT" || header.photometric == "YBR_ICT")
    {
      dataset.putAndInsertString(DCM_PhotometricInterpretation, "RGB");
    }
    // Planar Configuration 0 says the samples lie pixel by pixel (RGBRGB); it has a meaning only
    // with several samples per pixel.
    if (header.samplesPerPixel > 1)
    {
      dataset.putAndInsertUint16(DCM_PlanarConfiguration, 0);
    }
    // Replaces the compressed element, which the loop above was still reading, so it must come
    // after the last frame. Until it succeeds the unique_ptr owns the new element and frees it on
    // every return.
    const OFCondition inserted = dataset.insert(pixels.get(), OFTrue);
    if (inserted.bad())
    {
      problem = std::string("DCMTK cannot take its decoded pixel data: ") + inserted.text();
      return false;
    }
    pixels.release();  // the data set's now
    return true;
  }

  // DCMTK's decoders, which decode every frame into one native element.
  bool DecodeWithToolkit(DcmDataset& dataset, const ImageHeader& header, std::string& problem)
  {
    if (header.transferSyntax == EXS_RLELossless)
    {
      // RLE stores each byte of a sample in a segment of its own: 8-bit RGB has 3, 16-bit
      // greyscale 2. Every frame is checked before DCMTK's decoder sees any.
      const uint32_t segments = header.samplesPerPixel * ((header.bitsAllocated + 7u) / 8u);
      for (uint32_t i = 0; i < header.frames; i++)
      {
        if (!CheckRleFrame(dataset, i, header.frames, segments, problem))
        {
          return false;
        }
      }
    }
    const OFCondition decoded = dataset.chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
    if (decoded.bad() || !dataset.canWriteXfer(EXS_LittleEndianExplicit))
    {
      problem = "its pixel data in " + Name(header.transferSyntax) + " does not decode" +
                (decoded.bad() ? std::string(": ") + decoded.text() : std::string());
      return false;
    }
    // Drops the compressed form, so that the data set holds the native pixels alone and any
    // encoding starts from them.
    dataset.removeAllButCurrentRepresentations();
    return true;
  }

  // CharLS, as DCMTK builds it, asserts (ending the process) on a sample
  // past Bits Stored: a signed sample extended into the unused bits, or
  // anything set above High Bit.
  bool FitsBitsStored(DcmDataset& dataset, const ImageHeader& header, std::string& problem)
  {
    // With every allocated bit stored there is no unused bit to look at.
    if (header.bitsStored >= header.bitsAllocated)
    {
      return true;
    }
    bool fits = true;
    if (header.bitsAllocated == 16)
    {
      const Uint16* words = nullptr;
      unsigned long count = 0;
      fits = dataset.findAndGetUint16Array(DCM_PixelData, words, &count).good() && words != nullptr;
      for (unsigned long i = 0; fits && i < count; i++)
      {
        // With 12 bits stored, 0x0FFF >> 12 is 0 and fits; a 16-bit -1, 0xFFFF, leaves 15 and does
        // not. The loop stops at the first such sample.
        fits = (words[i] >> header.bitsStored) == 0;
      }
    }
    else if (header.bitsAllocated == 8)
    {
      const Uint8* bytes = nullptr;
      unsigned long count = 0;
      fits = dataset.findAndGetUint8Array(DCM_PixelData, bytes, &count).good() && bytes != nullptr;
      for (unsigned long i = 0; fits && i < count; i++)
      {
        fits = (bytes[i] >> header.bitsStored) == 0;
      }
    }
    if (!fits)
    {
      problem = "its samples use bits above its " + std::to_string(header.bitsStored) +
                " bits stored (a sign extended, or other bits set), which the JPEG-LS encoder cannot take";
    }
    return fits;
  }

  bool Encode(DcmDataset& dataset, E_TransferSyntax target, std::string& problem)
  {
    // Both parameters ask for no loss: JPEG with predictor 1, the one SV1 requires, and point
    // transform 0, which drops no low bits; JPEG-LS with an allowed error of 0. RLE takes no
    // parameter and keeps the null pointer.
    const DJ_RPLossless jpegLossless(1, 0);
    const DJLSRepresentationParameter jpegLsLossless(0, OFTrue);
    const DcmRepresentationParameter* parameter = nullptr;
    if (target == EXS_JPEGProcess14SV1)
    {
      parameter = &jpegLossless;
    }
    else if (target == EXS_JPEGLSLossless)
    {
      parameter = &jpegLsLossless;
    }
    // DCMTK's JPEG encoder writes its own Derivation Description, which
    // would take the place of what the stored one says (a lossy history).
    OFString description;
    // Read before the encoder runs, and put back before its result is checked. When nothing was
    // stored, the element the encoder may have added is deleted instead.
    const bool described = dataset.findAndGetOFStringArray(DCM_DerivationDescription, description).good();
    const OFCondition encoded = dataset.chooseRepresentation(target, parameter);
    if (described)
    {
      dataset.putAndInsertOFStringArray(DCM_DerivationDescription, description);
    }
    else
    {
      dataset.findAndDeleteElement(DCM_DerivationDescription);
    }
    if (encoded.bad() || !dataset.canWriteXfer(target, EXS_LittleEndianExplicit))
    {
      problem = "DCMTK cannot encode its pixels in " + Name(target) +
                (encoded.bad() ? std::string(": ") + encoded.text() : std::string());
      return false;
    }
    dataset.removeAllButCurrentRepresentations();
    return true;
  }
}


bool Transcode(DcmFileFormat& file, E_TransferSyntax target, std::string& problem)
{
  DcmDataset& dataset = *file.getDataset();
  // Between uncompressed syntaxes DCMTK's writer changes the byte order and
  // VRs alone: nothing is decoded, whatever the pixels are.
  if (DcmXfer(dataset.getOriginalXfer()).isNotEncapsulated() && DcmXfer(target).isNotEncapsulated())
  {
    return true;
  }
  ImageHeader header;
  switch (ReadImageHeader(dataset, header, problem))
  {
    case HeaderResult::NoPixels:
      // Without pixel data there is nothing to convert, which counts as success.
      return true;
    case HeaderResult::Refused:
      return false;
    default:
      break;
  }
  // Checked from the header alone, before any memory is taken for decoded pixels. The shift by 20
  // in the message gives whole MiB, rounded down: 314572800 bytes read as 300.
  const uint64_t decoded = DecodedPixelBytes(header);
  if (decoded > maximumTranscodedPixelBytes)
  {
    problem = "its " + std::to_string(header.frames) + " frames of " + std::to_string(header.columns) + " x " +
              std::to_string(header.rows) + " decode to " + std::to_string(decoded >> 20) +
              " MiB, past the bound of " + std::to_string(maximumTranscodedPixelBytes >> 20) + " MiB";
    return false;
  }
  if (header.encapsulated)
  {
    const bool decodedWell = IsJpeg2000(header.transferSyntax) ? DecodeJpeg2000(dataset, header, problem)
                                                               : DecodeWithToolkit(dataset, header, problem);
    if (!decodedWell)
    {
      return false;
    }
  }
  // Must follow the decoding, since it reads native samples.
  if (target == EXS_JPEGLSLossless && !FitsBitsStored(dataset, header, problem))
  {
    return false;
  }
  // For an uncompressed target the decoded pixels are enough: the byte order and VRs are settled
  // when the file is written.
  return !DcmXfer(target).isEncapsulated() || Encode(dataset, target, problem);
}
