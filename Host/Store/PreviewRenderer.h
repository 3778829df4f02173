// Renders the first frame of a DICOM file as a PNG (DCMTK's image module,
// then PngWriter).
#pragma once

#include "Store/DicomHeader.h"
#include "Store/PreviewMemory.h"

#include <cstdint>
#include <string>

enum class PreviewStatus
{
  Rendered,
  NoPixelData,  // e.g. a structured report or an RT plan
  TooLarge,     // its header asks for more memory than all previews may take
  Failed        // unreadable file, unsupported compression, bad pixel data
};

// Needs StartDicomToolkit() first for compressed files. Safe to call from
// several threads at once: each call uses its own objects. held gets the
// UIDs of the data set that was read, so that the caller can tell whose
// image it is before sending it. The render takes its share of memory
// before it decodes anything, waiting for it if need be; fileSize counts
// the compressed bytes the decoders read whole.
PreviewStatus RenderPreview(const std::string& path, uint64_t fileSize, PreviewMemory& memory,
                            std::string& png, std::string& error, DicomUids& held);
