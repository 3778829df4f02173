// Renders the first frame of a DICOM file as a PNG (DCMTK's image module,
// then PngWriter). A JPEG 2000 frame is decoded by OpenJPEG first.
//
// Grey images get the file's first VOI window, or a min-max window when the
// file has none; DicomImage applies the MONOCHROME1 polarity itself. Colour
// images (RGB, YBR, palette) come out as 8-bit RGB.
#include "Store/PreviewRenderer.h"

#include "Store/Jpeg2000Frame.h"
#include "Store/PngWriter.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmimage/diregist.h>  // colour image support for DicomImage
#include <dcmtk/dcmimgle/dcmimage.h>

#include <cstdint>
#include <limits>

PreviewStatus RenderPreview(const std::string& path, std::string& png, std::string& problem,
                            DicomUids& held)
{
  DcmFileFormat file;
  const OFCondition loaded = file.loadFile(path.c_str(), EXS_Unknown, EGL_noChange,
                                           DCM_MaxReadLength, ERM_autoDetect);
  if (loaded.bad())
  {
    problem = std::string("cannot read the file: ") + loaded.text();
    return PreviewStatus::Failed;
  }

  DcmDataset* dataset = file.getDataset();
  held = ReadDicomUids(*dataset);
  if (!dataset->tagExists(DCM_PixelData))
  {
    problem = "the instance has no pixel data";
    return PreviewStatus::NoPixelData;
  }

  E_TransferSyntax transferSyntax = dataset->getOriginalXfer();
  if (IsJpeg2000(transferSyntax))
  {
    if (!DecodeFirstJpeg2000Frame(*dataset, problem))
    {
      return PreviewStatus::Failed;
    }
    transferSyntax = EXS_LittleEndianExplicit;
  }
  const DcmXfer transferSyntaxInfo(transferSyntax);
  if (transferSyntaxInfo.isEncapsulated() &&
      !DcmCodecList::canChangeCoding(transferSyntax, EXS_LittleEndianExplicit))
  {
    problem = std::string("no decoder for ") + transferSyntaxInfo.getXferName();
    return PreviewStatus::Failed;
  }

  // Partial access decodes only the first frame of a multi-frame object.
  DicomImage image(&file, transferSyntax, CIF_UsePartialAccessToPixelData, 0, 1);
  if (image.getStatus() != EIS_Normal)
  {
    problem = std::string("cannot decode the image: ") + DicomImage::getString(image.getStatus());
    return PreviewStatus::Failed;
  }

  const unsigned long width = image.getWidth();
  const unsigned long height = image.getHeight();
  if (width == 0 || height == 0 || width > std::numeric_limits<uint32_t>::max() ||
      height > std::numeric_limits<uint32_t>::max())
  {
    problem = "the image has no usable size";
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
    problem = "cannot render the first frame";
    return PreviewStatus::Failed;
  }

  if (!EncodePng(static_cast<const uint8_t*>(pixels), static_cast<unsigned>(width),
                 static_cast<unsigned>(height), channels, png))
  {
    problem = "cannot encode the PNG";
    return PreviewStatus::Failed;
  }
  return PreviewStatus::Rendered;
}
