// Turns one entry of the sample catalog into a DICOM file on disk.
#pragma once

#include "SampleCatalog.h"

#include <string>

// Writes the object to path. On failure returns false, fills error and leaves
// no file at path.
bool WriteSampleFile(const SampleStudy& study, const SampleSeries& series,
                     const SampleInstance& instance, const std::string& path, std::string& error);
