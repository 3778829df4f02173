/*
 * Walks the overlay groups and sets the image's pixels to 255 in every channel where the plane has
 * a bit set. Overlay pixels map one to one onto image pixels, so the image has to be at the stored
 * frame's scale. A group that lacks its data or size, or has no plane for this frame, is passed
 * over without an error.
 */
#include "Rendering/OverlayBurn.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>

void BurnOverlays(DcmDataset& dataset, uint32_t frameIndex, cimg_library::CImg<unsigned char>& image)
{
  for (uint16_t group = 0x6000; group <= 0x601E; group += 2)
  {
    const Uint16* words = nullptr;
    unsigned long count = 0;
    Uint16 rows = 0, columns = 0;
    if (dataset.findAndGetUint16Array(DcmTagKey(group, 0x3000), words, &count).bad() || words == nullptr ||
        dataset.findAndGetUint16(DcmTagKey(group, 0x0010), rows).bad() ||
        dataset.findAndGetUint16(DcmTagKey(group, 0x0011), columns).bad())
    {
      continue;
    }
    // The plane's frames start at an image frame of their own (1-based).
    // DCMTK's getters leave 0 where a value is absent.
    Sint32 frames = 1;
    Uint16 firstFrame = 1;
    if (dataset.findAndGetSint32(DcmTagKey(group, 0x0015), frames).bad())
    {
      frames = 1;
    }
    if (dataset.findAndGetUint16(DcmTagKey(group, 0x0051), firstFrame).bad())
    {
      firstFrame = 1;
    }
    // With frameIndex 4 and a first frame of 3 this gives 2, the plane's third frame; a negative
    // result means the plane starts later.
    const int64_t planeFrame = int64_t(frameIndex) + 1 - (firstFrame > 0 ? firstFrame : 1);
    if (planeFrame < 0 || planeFrame >= frames)
    {
      continue;
    }
    // Its origin is the image's row and column of its first bit, 1-based.
    Sint16 originRow = 1, originColumn = 1;
    if (dataset.findAndGetSint16(DcmTagKey(group, 0x0050), originRow, 0).bad() ||
        dataset.findAndGetSint16(DcmTagKey(group, 0x0050), originColumn, 1).bad())
    {
      originRow = originColumn = 1;
    }
    const uint64_t plane = uint64_t(rows) * columns;
    const uint64_t base = static_cast<uint64_t>(planeFrame) * plane;
    // Rounds the bits up to whole words: the second frame of a 10 x 10 plane ends at bit 200 and
    // needs 13 words.
    if ((base + plane + 15) / 16 > count)
    {
      continue;
    }
    for (uint32_t y = 0; y < rows; y++)
    {
      // Signed, because an origin below 1 puts the first rows above the image; those are skipped
      // and the rest still drawn.
      const int64_t imageY = int64_t(originRow) - 1 + y;
      if (imageY < 0 || imageY >= image.height())
      {
        continue;
      }
      for (uint32_t x = 0; x < columns; x++)
      {
        const int64_t imageX = int64_t(originColumn) - 1 + x;
        // Bits run on without padding between rows or frames, lowest bit first: bit 18 is bit 2 of
        // words[1].
        const uint64_t bit = base + uint64_t(y) * columns + x;
        if (imageX < 0 || imageX >= image.width() || ((words[bit / 16] >> (bit % 16)) & 1) == 0)
        {
          continue;
        }
        for (int c = 0; c < image.spectrum(); c++)
        {
          image(static_cast<int>(imageX), static_cast<int>(imageY), 0, c) = 255;
        }
      }
    }
  }
}
