// The lines of the annotation asked for, from the object's own attributes.
#pragma once

#include "Request/WadoRequest.h"

#include <cstdint>
#include <string>
#include <vector>

class DcmDataset;

struct FrameFacts
{
  uint32_t frameNumber = 1;  // 1-based
  uint32_t frames = 1;
  std::string window;
  uint32_t width = 0;        // of the answer
  uint32_t height = 0;
};

// Patient: name, ID, birth date and sex. Technique: modality, series and
// instance numbers, the frame, the window and the size. A value the object
// lacks reads as "-". Values keep the object's bytes: the drawing shows
// what its font lacks as '?'.
std::vector<std::string> AnnotationLines(DcmDataset& dataset, const RenderOptions& options, const FrameFacts& facts);
