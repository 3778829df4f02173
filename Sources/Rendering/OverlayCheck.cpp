/*
 * Tests each overlay group's declared size, frame count and bit depth against the image and
 * against the bytes its data holds. The first group that fails ends the walk, with a reason naming
 * it left in `problem`. An object without overlay data passes.
 */
#include "Rendering/OverlayCheck.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcelem.h>

#include <cstdio>

namespace
{
  std::string GroupName(uint16_t group)
  {
    char name[8];
    std::snprintf(name, sizeof(name), "%04X", group);
    return name;
  }
}


bool CheckOverlays(DcmDataset& dataset, uint32_t imageRows, uint32_t imageColumns, std::string& problem)
{
  for (uint16_t group = 0x6000; group <= 0x601E; group += 2)
  {
    DcmElement* data = nullptr;
    if (dataset.findAndGetElement(DcmTagKey(group, 0x3000), data).bad() || data == nullptr)
    {
      continue;  // no plane, or one kept in the pixel data's unused bits
    }
    const std::string where = "its overlay in group " + GroupName(group);
    Uint16 rows = 0, columns = 0, bitsAllocated = 1;
    // A zero side is refused here, or the length test below would need no bytes and pass.
    if (dataset.findAndGetUint16(DcmTagKey(group, 0x0010), rows).bad() ||
        dataset.findAndGetUint16(DcmTagKey(group, 0x0011), columns).bad() || rows == 0 || columns == 0)
    {
      problem = where + " declares no size";
      return false;
    }
    if (dataset.findAndGetUint16(DcmTagKey(group, 0x0100), bitsAllocated).bad())
    {
      bitsAllocated = 1;
    }
    Sint32 frames = 1;
    // The tag is looked for first, so an absent count means one frame, while one that is present
    // must read as 1 to 65535.
    if (dataset.tagExists(DcmTagKey(group, 0x0015)) &&
        (dataset.findAndGetSint32(DcmTagKey(group, 0x0015), frames).bad() || frames < 1 || frames > 65535))
    {
      problem = where + " declares no usable number of frames";
      return false;
    }
    // Only the size is compared; the origin may still push part of a plane off the image, which
    // BurnOverlays clips.
    if (bitsAllocated != 1 || rows > imageRows || columns > imageColumns)
    {
      problem = where + " is " + std::to_string(columns) + " x " + std::to_string(rows) + " of " +
                std::to_string(bitsAllocated) + " bits, on an image of " + std::to_string(imageColumns) + " x " +
                std::to_string(imageRows);
      return false;
    }
    // Bits rounded up to bytes: 3 frames of 10 x 10 are 300 bits, so 38 bytes. The product is
    // taken in 64 bits because two 16-bit sides and the frame count can exceed 32.
    const uint64_t needed = (uint64_t(rows) * columns * static_cast<uint32_t>(frames) + 7) / 8;
    if (data->getLength() < needed)
    {
      problem = where + " holds " + std::to_string(data->getLength()) + " bytes, less than the " +
                std::to_string(needed) + " its size declares";
      return false;
    }
  }
  return true;
}
