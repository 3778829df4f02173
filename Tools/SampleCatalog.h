// The fixed description of the synthetic store: every UID, name and size.
#pragma once

#include <string>
#include <vector>

enum class SampleKind
{
  Ct16,        // 16-bit grey, MONOCHROME2, with rescale and a window
  Grey8,       // 8-bit grey, MONOCHROME2
  Rgb8,        // 8-bit RGB, colour-by-pixel
  Mono1,       // 16-bit grey, MONOCHROME1
  TextReport   // Basic Text SR: no pixel data at all
};

struct SampleInstance
{
  std::string sopInstanceUID;
  int instanceNumber;
  int columns;
  int rows;
  std::string fileName;
};

struct SampleSeries
{
  std::string seriesInstanceUID;
  int seriesNumber;
  std::string modality;
  std::string description;
  SampleKind kind;
  std::vector<SampleInstance> instances;
};

struct SampleStudy
{
  std::string studyInstanceUID;
  std::string patientName;
  std::string patientID;
  std::string patientBirthDate;
  std::string patientSex;
  std::string studyDate;
  std::string studyTime;
  std::string studyID;
  std::string accessionNumber;
  std::string description;
  std::vector<SampleSeries> series;
};

std::vector<SampleStudy> BuildSampleCatalog();
