// The CT slice the single-object benchmarks share: its identity and a
// 512 x 512 grey image of 12 bits stored in 16.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>

#include <vector>

constexpr unsigned BenchCtSide = 512;

// Puts the SOP class and instance, study and series UIDs, the modality and
// the image module with these BenchCtSide x BenchCtSide pixels into dataset.
void PutBenchCtSlice(DcmDataset& dataset, const std::vector<Uint16>& pixels);
