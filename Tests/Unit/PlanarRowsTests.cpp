#include "PlanarRows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace
{
  // Odd widths, and widths beside each vector length (16, 32 and 64 bytes),
  // so that every copy ends in its scalar tail.
  const int widths[] = { 1, 2, 3, 5, 7, 15, 16, 17, 31, 32, 33, 63, 65, 127, 129, 255, 257, 1001 };
  // Where the data starts past the front guard: as aligned as the allocator
  // gives, and one byte past that.
  const int offsets[] = { 0, 1 };
  const int guard = 64;
  const uint8_t guardByte = 0xa5;

  // Buffers with guard bytes on both sides, the data at `offset` past the
  // front guard; random samples, so that one copied to the wrong pixel or
  // plane shows.
  struct Rows
  {
    int channels;
    int width;
    int offset;
    std::vector<uint8_t> row;
    std::vector<std::vector<uint8_t>> planes;

    Rows(int channels, int width, int offset, unsigned seed)
      : channels(channels), width(width), offset(offset),
        row(guard + offset + channels * width + guard, guardByte),
        planes(channels, std::vector<uint8_t>(guard + offset + width + guard, guardByte))
    {
      std::mt19937 random(seed);
      for (int i = 0; i < channels * width; i++)
      {
        RowData()[i] = static_cast<uint8_t>(random());
      }
      for (auto& plane : planes)
      {
        for (int x = 0; x < width; x++)
        {
          plane[guard + offset + x] = static_cast<uint8_t>(random());
        }
      }
    }

    uint8_t* RowData() { return row.data() + guard + offset; }

    std::vector<uint8_t*> PlaneData()
    {
      std::vector<uint8_t*> data;
      for (auto& plane : planes)
      {
        data.push_back(plane.data() + guard + offset);
      }
      return data;
    }

    // Every byte outside the data still the guard's.
    bool GuardsIntact() const
    {
      auto intact = [this](const std::vector<uint8_t>& buffer, size_t length) {
        for (size_t i = 0; i < buffer.size(); i++)
        {
          const bool inside = i >= size_t(guard + offset) && i < guard + offset + length;
          if (!inside && buffer[i] != guardByte)
          {
            return false;
          }
        }
        return true;
      };
      bool all = intact(row, size_t(channels) * width);
      for (const auto& plane : planes)
      {
        all = all && intact(plane, width);
      }
      return all;
    }
  };

  std::string Where(const Rows& rows)
  {
    return std::to_string(rows.channels) + " channels, width " + std::to_string(rows.width) +
           ", offset " + std::to_string(rows.offset);
  }

  // The copies run: planes from the row, or the row from the planes.
  void Split(RowCopies copies, Rows& rows)
  {
    const std::vector<uint8_t*> planes = rows.PlaneData();
    SplitRowWith(copies, planes.data(), rows.channels, rows.RowData(), rows.width);
  }

  void Join(RowCopies copies, Rows& rows)
  {
    std::vector<uint8_t*> planes = rows.PlaneData();
    std::vector<const uint8_t*> constPlanes(planes.begin(), planes.end());
    JoinRowWith(copies, rows.RowData(), constPlanes.data(), rows.channels, rows.width);
  }

  // Fresh rows of every channel count, width and offset, one after another.
  template <typename Test>
  void ForEveryShape(const std::vector<int>& channelCounts, Test test)
  {
    unsigned seed = 1;
    for (int channels : channelCounts)
    {
      for (int width : widths)
      {
        for (int offset : offsets)
        {
          Rows rows(channels, width, offset, seed++);
          test(rows);
        }
      }
    }
  }

  // The two copies: which channel counts each takes, and which side is the
  // source, which it must leave as it was.
  struct Direction
  {
    const char* name;
    std::vector<int> channelCounts;
    void (*copy)(RowCopies, Rows&);
    bool fromRow;
  };

  class RowCopyTest : public testing::TestWithParam<Direction>
  {
  };
}


// The baseline copies, which every build has, against the interleaving
// written out sample by sample.
TEST_P(RowCopyTest, BaselinePutsEverySampleInItsPlaceAndKeepsTheSource)
{
  const Direction& direction = GetParam();
  ForEveryShape(direction.channelCounts, [&direction](Rows& rows) {
    const Rows before = rows;
    direction.copy(RowCopies::Baseline, rows);
    for (int x = 0; x < rows.width; x++)
    {
      for (int c = 0; c < rows.channels; c++)
      {
        ASSERT_EQ(rows.RowData()[x * rows.channels + c], rows.PlaneData()[c][x])
          << Where(rows) << ", pixel " << x << ", channel " << c;
      }
    }
    if (direction.fromRow)
    {
      EXPECT_EQ(before.row, rows.row) << Where(rows);
    }
    else
    {
      EXPECT_EQ(before.planes, rows.planes) << Where(rows);
    }
    EXPECT_TRUE(rows.GuardsIntact()) << Where(rows);
  });
}


// The wide copies give byte for byte the baseline's buffers, guards included.
TEST_P(RowCopyTest, WideGivesTheBaselinesBytes)
{
  if (!RowCopiesRunHere(RowCopies::Wide))
  {
    GTEST_SKIP() << "no wide row copies here: built for an architecture without them, or a machine without AVX2";
  }
  const Direction& direction = GetParam();
  ForEveryShape(direction.channelCounts, [&direction](Rows& wide) {
    Rows baseline = wide;
    direction.copy(RowCopies::Wide, wide);
    direction.copy(RowCopies::Baseline, baseline);
    EXPECT_EQ(baseline.row, wide.row) << Where(wide);
    EXPECT_EQ(baseline.planes, wide.planes) << Where(wide);
  });
}


INSTANTIATE_TEST_SUITE_P(
  PlanarRows, RowCopyTest,
  testing::Values(Direction{ "Split", { 2, 3, 4 }, Split, true }, Direction{ "Join", { 3, 4 }, Join, false }),
  [](const testing::TestParamInfo<Direction>& info) { return std::string(info.param.name); });
