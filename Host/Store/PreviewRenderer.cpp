// Renders the first frame of a DICOM file as a PNG (DCMTK's image module,
// then PngWriter). A JPEG 2000 frame is decoded by OpenJPEG first.
//
// Grey images get the file's first VOI window, or a min-max window when the
// file has none; DicomImage applies the MONOCHROME1 polarity itself. Colour
// images (RGB, YBR, palette) come out as 8-bit RGB.
#include "Store/PreviewRenderer.h"

#include "Store/Jpeg2000Frame.h"
#include "Store/NestingCheck.h"
#include "Store/PngWriter.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmimage/diregist.h>  // colour image support for DicomImage
#include <dcmtk/dcmimgle/dcmimage.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

namespace
{
  // What rendering the first frame may take at its peak, from the header
  // alone: per sample, the decoded frame, DicomImage's own copy (up to
  // four bytes for grey, whose rescaled values may need 32 bits), its 8-bit
  // output and at most as much again for the PNG; OpenJPEG's 32-bit
  // samples and their interleaved copy on top for JPEG 2000; the
  // compressed bytes, which the decoders read whole; and the toolkit's own
  // state.
  uint64_t PreviewCost(DcmDataset& dataset, E_TransferSyntax transferSyntax, uint64_t fileSize)
  {
    Uint16 rows = 0, columns = 0, samplesPerPixel = 1, bitsAllocated = 8;
    dataset.findAndGetUint16(DCM_Rows, rows);
    dataset.findAndGetUint16(DCM_Columns, columns);
    dataset.findAndGetUint16(DCM_SamplesPerPixel, samplesPerPixel);
    dataset.findAndGetUint16(DCM_BitsAllocated, bitsAllocated);
    const uint64_t samples = uint64_t(rows) * columns * std::max<Uint16>(samplesPerPixel, 1);
    const uint64_t sampleBytes = bitsAllocated > 8 ? 2 : 1;
    const uint64_t copyBytes = samplesPerPixel <= 1 && sampleBytes > 1 ? 4 : sampleBytes;
    uint64_t perSample = sampleBytes + copyBytes + 2;
    if (IsJpeg2000(transferSyntax))
    {
      perSample += 4 + sampleBytes;
    }
    const bool encapsulated = DcmXfer(transferSyntax).isEncapsulated();
    return samples * perSample + (encapsulated ? fileSize : 0) + (uint64_t(1) << 20);
  }
}

PreviewStatus RenderPreview(const std::string& path, uint64_t fileSize, PreviewMemory& memory,
                            std::string& png, std::string& error, DicomUids& held)
{
  // Given back only after the file, which holds the decoded frame, is gone.
  std::shared_ptr<void> share;
  std::string nesting;
  if (!CheckFileNesting(path, nesting))
  {
    error = "cannot read the file: " + nesting;
    return PreviewStatus::Failed;
  }
  DcmFileFormat file;
  const OFCondition loaded = file.loadFile(path.c_str(), EXS_Unknown, EGL_noChange,
                                           DCM_MaxReadLength, ERM_autoDetect);
  if (loaded.bad())
  {
    error = std::string("cannot read the file: ") + loaded.text();
    return PreviewStatus::Failed;
  }

  DcmDataset* dataset = file.getDataset();
  held = ReadDicomUids(*dataset);
  if (!dataset->tagExists(DCM_PixelData))
  {
    error = "the instance has no pixel data";
    return PreviewStatus::NoPixelData;
  }

  E_TransferSyntax transferSyntax = dataset->getOriginalXfer();
  // Judged before any pixel is read: the values above a few kilobytes,
  // pixel data among them, are still on disk.
  const uint64_t cost = PreviewCost(*dataset, transferSyntax, fileSize);
  share = memory.Take(cost);
  if (!share)
  {
    Uint16 rows = 0, columns = 0;
    dataset->findAndGetUint16(DCM_Rows, rows);
    dataset->findAndGetUint16(DCM_Columns, columns);
    error = "its first frame of " + std::to_string(columns) + " x " + std::to_string(rows) +
              " pixels would take " + std::to_string(cost) + " bytes to render, more than the " +
              std::to_string(memory.GetLimit()) + " all previews may take together";
    return PreviewStatus::TooLarge;
  }
  if (IsJpeg2000(transferSyntax))
  {
    if (!DecodeFirstJpeg2000Frame(*dataset, error))
    {
      return PreviewStatus::Failed;
    }
    transferSyntax = EXS_LittleEndianExplicit;
  }
  const DcmXfer transferSyntaxInfo(transferSyntax);
  if (transferSyntaxInfo.isEncapsulated() &&
      !DcmCodecList::canChangeCoding(transferSyntax, EXS_LittleEndianExplicit))
  {
    error = std::string("no decoder for ") + transferSyntaxInfo.getXferName();
    return PreviewStatus::Failed;
  }

  // Partial access decodes only the first frame of a multi-frame object.
  DicomImage image(&file, transferSyntax, CIF_UsePartialAccessToPixelData, 0, 1);
  if (image.getStatus() != EIS_Normal)
  {
    error = std::string("cannot decode the image: ") + DicomImage::getString(image.getStatus());
    return PreviewStatus::Failed;
  }

  const unsigned long width = image.getWidth();
  const unsigned long height = image.getHeight();
  if (width == 0 || height == 0 || width > std::numeric_limits<uint32_t>::max() ||
      height > std::numeric_limits<uint32_t>::max())
  {
    error = "the image has no usable size";
    return PreviewStatus::Failed;
  }

  const bool grey = image.isMonochrome() != 0;
  if (grey)
  {
    if (image.getWindowCount() == 0 || !image.setWindow(0))
    {
      image.setMinMaxWindow();
    }
  }

  const unsigned channels = grey ? 1 : 3;
  const void* pixels = image.getOutputData(8, 0, 0);
  if (pixels == nullptr ||
      image.getOutputDataSize(8) != static_cast<unsigned long>(width * height * channels))
  {
    error = "cannot render the first frame";
    return PreviewStatus::Failed;
  }

  if (!EncodePng(static_cast<const uint8_t*>(pixels), static_cast<unsigned>(width),
                 static_cast<unsigned>(height), channels, png))
  {
    error = "cannot encode the PNG";
    return PreviewStatus::Failed;
  }
  return PreviewStatus::Rendered;
}
