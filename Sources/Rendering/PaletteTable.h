// The three lookup tables of a PALETTE COLOR object (PS3.3 C.7.6.3.1.5), read
// with DCMTK and applied to indices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class DcmDataset;

class PaletteTable
{
public:
  // False, with the reason, when a table is missing or does not hold the
  // entries its descriptor declares. Segmented tables are not read.
  bool Read(DcmDataset& dataset, bool signedIndices, std::string& problem);

  // Indices below the first mapped value take the first entry, those past
  // the end the last, as the standard says.
  void Look(int64_t index, unsigned char* red, unsigned char* green, unsigned char* blue) const
  {
    const int64_t at = index - first_;
    const size_t entry = at < 0 ? 0 : (static_cast<uint64_t>(at) >= entries_ ? entries_ - 1 : static_cast<size_t>(at));
    *red = tables_[0][entry];
    *green = tables_[1][entry];
    *blue = tables_[2][entry];
  }

private:
  int64_t first_ = 0;
  size_t entries_ = 0;
  std::vector<uint8_t> tables_[3];
};
