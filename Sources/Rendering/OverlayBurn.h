// The overlay planes of groups 6000 to 601E burned into a colour frame, white
// where a bit is set, as DCMTK's grey pipeline does for grey frames (it has
// none for colour). The planes have been checked by CheckOverlays.
#pragma once

#include "Rendering/RenderedFrame.h"

#include <cstdint>

class DcmDataset;

void BurnOverlays(DcmDataset& dataset, uint32_t frameIndex, cimg_library::CImg<unsigned char>& image);
