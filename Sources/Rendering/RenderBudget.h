// What rendering may allocate beyond the object itself, judged from the
// header before anything is decoded.
#pragma once

#include "Rendering/ImageHeader.h"
#include "Rendering/OutputSize.h"

#include <cstdint>

// The bound of one frame's buffers and its output: 512 MiB, which takes a
// 4096 x 4096 16-bit frame drawn at full size.
const uint64_t maximumFrameCost = uint64_t(512) << 20;

// An animated GIF is drawn one frame at a time, within the GIF writer's
// bounds of frames and pixels (GifWriter.h).

// An upper estimate of the bytes one frame costs: the decoded frame, the
// JPEG 2000 decoder's 32-bit components and their working copies, DCMTK's copy of the samples and
// its modality values (up to 8 bytes a sample), and for each answer pixel
// its scaled value, its 8-bit grey and RGB copies, and the encoder's buffer.
uint64_t FrameCost(const ImageHeader& header, const OutputSize& size);

// The bound of a transcoded object's decoded pixel data, all frames: 256 MiB.
// Frames are decoded one after the other into it, and encoded one after the
// other from it; the encoded copy and the answer's bytes come on top, each
// at most about as large.
const uint64_t maximumTranscodedPixelBytes = uint64_t(256) << 20;

// The decoded pixel data of every frame, three samples a pixel for colour
// however it is stored.
uint64_t DecodedPixelBytes(const ImageHeader& header);
