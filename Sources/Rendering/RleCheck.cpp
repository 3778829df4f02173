/*
 * Checks the 64-byte header of one RLE frame without decoding it: finds the fragment where the
 * frame starts, then holds its segment count and offsets against the caller's count and the
 * fragment's length. The first mismatch fills the problem text and returns false.
 */
#include "Rendering/RleCheck.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

namespace
{
  uint32_t LittleEndian32(const Uint8* bytes)
  {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
  }
}


bool CheckRleFrame(DcmDataset& dataset, uint32_t frameIndex, uint32_t frames, uint32_t segments,
                   std::string& problem)
{
  const std::string frame = "the RLE header of frame " + std::to_string(frameIndex + 1);
  DcmElement* element = nullptr;
  DcmPixelData* pixelData = nullptr;
  if (dataset.findAndGetElement(DCM_PixelData, element).good())
  {
    pixelData = dynamic_cast<DcmPixelData*>(element);
  }
  DcmPixelSequence* fragments = nullptr;
  Uint32 first = 0;
  DcmPixelItem* fragment = nullptr;
  Uint8* bytes = nullptr;
  // The order matters: each call uses what an earlier one filled in, and the first failure stops
  // the chain.
  if (pixelData == nullptr ||
      pixelData->getEncapsulatedRepresentation(dataset.getOriginalXfer(), nullptr, fragments).bad() ||
      fragments == nullptr || DcmCodec::determineStartFragment(frameIndex, frames, fragments, first).bad() ||
      fragments->getItem(fragment, first).bad() || fragment->getUint8Array(bytes).bad() || bytes == nullptr)
  {
    problem = frame + " cannot be found";
    return false;
  }
  const uint32_t length = fragment->getLength();
  // A fragment too short for the header counts as 0 segments, which the next test refuses even
  // when 0 were expected.
  const uint32_t count = length >= 64 ? LittleEndian32(bytes) : 0;
  if (count != segments || segments == 0 || segments > 15)
  {
    problem = frame + " declares " + std::to_string(count) + " segments, not " + std::to_string(segments);
    return false;
  }
  uint32_t previous = 0;
  for (uint32_t i = 0; i < segments; i++)
  {
    // Offsets follow the 4-byte count: i = 1 reads bytes 8 to 11, and the limit of 15 segments
    // keeps the last read within byte 63.
    const uint32_t offset = LittleEndian32(bytes + 4 + 4 * i);
    if ((i == 0 && offset != 64) || offset < previous || offset >= length)
    {
      problem = frame + " puts segment " + std::to_string(i + 1) + " at byte " + std::to_string(offset) +
                " of a fragment of " + std::to_string(length);
      return false;
    }
    previous = offset;
  }
  return true;
}
