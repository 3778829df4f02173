// Reads what the index keeps of one DICOM file: its three UIDs and the main
// tags of its study, series and instance. Stops before the pixel data.
#pragma once

#include <map>
#include <string>

using DicomTags = std::map<std::string, std::string>;  // keyword -> value

// The three UIDs that say which object a file holds.
struct DicomUids
{
  std::string study;
  std::string series;
  std::string sop;
};

class DcmItem;

struct DicomHeader
{
  std::string studyInstanceUid;
  std::string seriesInstanceUid;
  std::string sopInstanceUid;
  DicomTags studyTags;
  DicomTags seriesTags;
  DicomTags instanceTags;
  // The file holds pixel data (or, read up to the pixel data, some element
  // whose tag comes after it).
  bool hasPixelData = false;
};

// How far the file is parsed. Indexing stops before the pixel data; a file
// that changed since then is parsed to its end, so that one cut short in its
// pixel data is not taken for the same object. Long values are skipped, not
// loaded, either way.
enum class HeaderScope
{
  UntilPixelData,
  WholeFile
};

// Returns false with a short error ("not a DICOM file", "no SOPInstanceUID")
// when the file cannot become an instance.
bool ReadDicomHeader(const std::string& path, DicomHeader& header, std::string& error,
                     HeaderScope scope = HeaderScope::UntilPixelData);

// The UIDs at the top level of a data set the toolkit has read; empty where
// one is missing.
DicomUids ReadDicomUids(DcmItem& dataset);

// The UIDs of the DICOM file whose first size bytes are at data, parsed from
// memory as far as the last of them. False with a short error when those
// bytes do not hold them whole.
bool ReadDicomUids(const char* data, size_t size, DicomUids& uids, std::string& error);
