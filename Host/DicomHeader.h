// Reads what the index keeps of one DICOM file: its three UIDs and the main
// tags of its study, series and instance. Stops before the pixel data.
#pragma once

#include <map>
#include <string>

using DicomTags = std::map<std::string, std::string>;  // keyword -> value

struct DicomHeader
{
  std::string studyInstanceUid;
  std::string seriesInstanceUid;
  std::string sopInstanceUid;
  DicomTags studyTags;
  DicomTags seriesTags;
  DicomTags instanceTags;
};

// Returns false with a short reason ("not a DICOM file", "no SOPInstanceUID")
// when the file cannot become an instance.
bool ReadDicomHeader(const std::string& path, DicomHeader& header, std::string& reason);
