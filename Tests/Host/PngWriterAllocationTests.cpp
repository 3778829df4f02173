// The preview's PNG writer when memory runs out at any of its allocations:
// it refuses the image, and libpng's error jump leaves no exception behind.
// A jump out of a catch block would keep the exception caught for ever,
// one more each time, until the runtime's emergency memory is gone too.
#include "FailingAllocator.h"

#include "Store/PngWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace
{
  // Noise compresses badly: the PNG grows through many allocations.
  std::vector<uint8_t> Noise(size_t size)
  {
    std::vector<uint8_t> pixels(size);
    uint32_t state = 2463534242u;
    for (uint8_t& pixel : pixels)
    {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      pixel = static_cast<uint8_t>(state);
    }
    return pixels;
  }

  TEST(PngWriterOutOfMemory, EveryRefusedAllocationFailsTheImageAndLeavesNoException)
  {
    const unsigned width = 256, height = 256;
    const std::vector<uint8_t> pixels = Noise(width * height * 3);
    int refusals = 0;
    bool encoded = false;
    for (long allowed = 0; allowed < 10000 && !encoded; allowed++)
    {
      std::string png;
      FailAllocationsAfter(allowed);
      encoded = EncodePng(pixels.data(), width, height, 3, png);
      const bool refused = StopFailingAllocations();
      ASSERT_FALSE(static_cast<bool>(std::current_exception())) << "after " << allowed << " allocations";
      if (!encoded)
      {
        EXPECT_TRUE(refused);
        EXPECT_TRUE(png.empty());
        refusals++;
      }
    }
    EXPECT_TRUE(encoded);
    EXPECT_GT(refusals, 10);
  }
}
