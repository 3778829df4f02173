// Writes synthetic stores of many DICOM files for the benchmarks: CT-like
// 16-bit grey images with a window, one series per study.
#pragma once

#include <string>

struct BenchStoreShape
{
  unsigned studies = 10;
  unsigned instancesPerStudy = 1;
  unsigned side = 512;  // rows and columns of each image
};

// Writes the files below directory (created if needed). Returns false with
// error set when a file cannot be written.
bool WriteBenchStore(const std::string& directory, const BenchStoreShape& shape,
                     std::string& error);

// One such object of `frames` frames, each drawn apart (the body moves with
// the frame number), as the bytes of its file.
bool MakeBenchObject(std::string& bytes, unsigned side, unsigned frames, std::string& error);
