// How long each frame of an animation shows, in GIF's hundredths of a second.
#pragma once

#include <cstdint>
#include <vector>

class DcmDataset;

// Frame Time (0018,1063), else Frame Time Vector (0018,1065), whose first
// value is 0 and whose value i is the time from frame i to frame i + 1,
// else 100 ms. Each delay is at least one hundredth.
std::vector<uint16_t> FrameDelays(DcmDataset& dataset, uint32_t frames);
