// A monochrome frame through DCMTK's grey pipeline (PS3.4): modality LUT,
// the VOI window or LUT, MONOCHROME1 shown with low values white, overlays
// burned in, then the region scaled to the answer's size.
#pragma once

#include "Rendering/ImageHeader.h"
#include "Rendering/OutputSize.h"
#include "Rendering/RenderedFrame.h"
#include "Request/WadoRequest.h"

#include <cstdint>
#include <string>

class DcmDataset;

// The VOI is the window asked for, else the object's first window, else its
// first VOI LUT, else the frame's own range of modality values.
bool RenderGreyFrame(DcmDataset& dataset, const ImageHeader& header, uint32_t frameIndex, const OutputSize& size,
                     const RenderOptions& options, RenderedFrame& frame, std::string& problem);
