// Calls DCMTK, OpenJPEG and giflib once each, so that every target's build
// links and runs them before the renderer that uses them lands.
#pragma once

#include <cstdint>
#include <string>

struct LibraryProbeResult
{
  std::string error;          // empty when every step worked
  unsigned long columns = 0;  // of the first frame, as DCMTK decoded it
  unsigned long rows = 0;
  uint64_t outputSum = 0;     // of its 8-bit output at the default window
  int j2kComponents = 0;      // OpenJPEG's decode of a JPEG 2000 first fragment; 0 when not one
  uint32_t j2kWidth = 0;
  uint32_t j2kHeight = 0;
  size_t gifBytes = 0;        // the 8-bit output written as a GIF and read back
};

// Decodes the first frame of a monochrome DICOM file (native, JPEG, JPEG-LS,
// RLE; JPEG 2000 through OpenJPEG) and writes it as a GIF.
LibraryProbeResult ProbeLibraries(const std::string& dicom);
