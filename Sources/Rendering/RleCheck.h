// The RLE header of a frame (PS3.5 G.5), checked before DCMTK decodes it:
// DCMTK 3.6.7's decoder reads past its fragment when a segment offset lies
// beyond it.
#pragma once

#include <cstdint>
#include <string>

class DcmDataset;

// `segments` is what the frame must hold: one a byte of each sample.
bool CheckRleFrame(DcmDataset& dataset, uint32_t frameIndex, uint32_t frames, uint32_t segments,
                   std::string& problem);
