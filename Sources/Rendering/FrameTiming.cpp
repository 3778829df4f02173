/*
 * Picks one display time per frame for an animation: a positive frame time fills the whole list, a
 * vector of increments with one value a frame comes next, and a delay neither gives stays at 10.
 */
#include "Rendering/FrameTiming.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>

#include <algorithm>
#include <cmath>

namespace
{
  uint16_t Hundredths(double milliseconds)
  {
    if (!std::isfinite(milliseconds) || milliseconds <= 0.0)
    {
      return 10;
    }
    // Rounds half up, then clamps so that the cast fits 16 bits: 33 ms gives 3, while 4 ms rounds
    // to 0 and is raised to 1.
    return static_cast<uint16_t>(std::min(65535.0, std::max(1.0, std::floor(milliseconds / 10.0 + 0.5))));
  }
}


std::vector<uint16_t> FrameDelays(DcmDataset& dataset, uint32_t frames)
{
  std::vector<uint16_t> delays(frames, 10);
  Float64 frameTime = 0.0;
  if (dataset.findAndGetFloat64(DCM_FrameTime, frameTime).good() && frameTime > 0.0)
  {
    std::fill(delays.begin(), delays.end(), Hundredths(frameTime));
    return delays;
  }
  DcmElement* vector = nullptr;
  if (frames > 1 && dataset.findAndGetElement(DCM_FrameTimeVector, vector).good() && vector->getVM() == frames)
  {
    // With increments 0, 40 and 50 the delays are 4, 5 and 5.
    for (uint32_t i = 0; i < frames; i++)
    {
      Float64 increment = 0.0;
      // Frame i shows until frame i + 1; the last as long as the one before it.
      const unsigned long next = i + 1 < frames ? i + 1 : frames - 1;
      if (vector->getFloat64(increment, next).good())
      {
        delays[i] = Hundredths(increment);
      }
    }
  }
  return delays;
}
