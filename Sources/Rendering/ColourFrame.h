// A colour frame (RGB, YBR, palette) as 8-bit RGB, its overlays burned in,
// then the region scaled to the answer's size. DCMTK decodes the frame; its colour models are applied
// here, because DCMTK's colour image module cannot be used inside a host's
// process (loading it sets a colour-support pointer for the whole process).
#pragma once

#include "Rendering/ImageHeader.h"
#include "Rendering/OutputSize.h"
#include "Rendering/RenderedFrame.h"

#include <cstdint>
#include <string>

class DcmDataset;

bool RenderColourFrame(DcmDataset& dataset, const ImageHeader& header, uint32_t frameIndex, const OutputSize& size,
                       RenderedFrame& frame, std::string& problem);
