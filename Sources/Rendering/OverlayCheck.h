// The overlay planes of groups 6000 to 601E, checked before DCMTK burns them
// in: a plane whose data is shorter than its size declares, or larger than
// the image it lies on, is refused rather than read past or drawn at a cost
// the image's bound does not cover.
#pragma once

#include <cstdint>
#include <string>

class DcmDataset;

bool CheckOverlays(DcmDataset& dataset, uint32_t imageRows, uint32_t imageColumns, std::string& problem);
