// One frame of a JPEG 2000 object, decoded with OpenJPEG (DCMTK has no JPEG
// 2000 decoder) into native samples.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <cstdint>
#include <string>
#include <vector>

class DcmDataset;

bool IsJpeg2000(E_TransferSyntax transferSyntax);

struct DecodedFrame
{
  uint32_t columns = 0;
  uint32_t rows = 0;
  uint32_t samplesPerPixel = 0;
  uint16_t bitsAllocated = 0;        // 8 or 16
  std::vector<uint8_t> samples;      // interleaved, in the machine's byte order
};

// Decodes frame `frameIndex` (0-based) of `frames`. The codestream must be
// exactly the data set's `rows` x `columns` with `samplesPerPixel`
// components of at most 16 bits: what the data set declares is what its
// cost was judged by, before this allocates anything.
bool DecodeJpeg2000Frame(DcmDataset& dataset, uint32_t frameIndex, uint32_t frames, uint32_t rows,
                         uint32_t columns, uint32_t samplesPerPixel, uint16_t bitsAllocated, DecodedFrame& frame,
                         std::string& problem);
