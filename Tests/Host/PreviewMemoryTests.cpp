// What previews being rendered may take together: a share that would pass
// the limit waits, in the order asked, and one larger than the limit is
// refused at once. Each wait is seen through GetWaiting before the test
// goes on, so no step depends on how threads are scheduled.
#include "Store/PreviewMemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
  // Until n requests wait, for at most a minute.
  bool WaitUntilWaiting(const PreviewMemory& memory, size_t n)
  {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (memory.GetWaiting() < n)
    {
      if (std::chrono::steady_clock::now() > end)
      {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  TEST(PreviewMemory, AShareLargerThanTheLimitIsRefusedAtOnce)
  {
    PreviewMemory memory(100);
    EXPECT_EQ(memory.Take(101), nullptr);
    const std::shared_ptr<void> all = memory.Take(100);
    EXPECT_NE(all, nullptr);
    EXPECT_EQ(memory.Take(101), nullptr);  // even while the memory is taken
    EXPECT_EQ(memory.GetWaiting(), 0u);
  }

  TEST(PreviewMemory, AShareThatWouldPassTheLimitWaitsUntilOneIsGivenBack)
  {
    PreviewMemory memory(100);
    std::shared_ptr<void> first = memory.Take(60);
    const std::shared_ptr<void> second = memory.Take(40);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    std::atomic<bool> taken{false};
    std::thread third([&] {
      const std::shared_ptr<void> share = memory.Take(50);
      taken = share != nullptr;
    });
    ASSERT_TRUE(WaitUntilWaiting(memory, 1));
    EXPECT_FALSE(taken);
    first.reset();
    third.join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(memory.GetWaiting(), 0u);
  }

  TEST(PreviewMemory, ASmallShareDoesNotPassALargeOneThatWaits)
  {
    PreviewMemory memory(100);
    std::shared_ptr<void> held = memory.Take(60);
    std::atomic<bool> largeTaken{false};
    std::atomic<bool> smallTaken{false};
    std::shared_ptr<void> large;
    std::thread largeAsker([&] {
      large = memory.Take(80);
      largeTaken = true;
    });
    ASSERT_TRUE(WaitUntilWaiting(memory, 1));
    std::thread smallAsker([&] {
      const std::shared_ptr<void> share = memory.Take(10);  // would fit beside the 60
      smallTaken = share != nullptr;
    });
    ASSERT_TRUE(WaitUntilWaiting(memory, 2));
    EXPECT_FALSE(largeTaken);
    EXPECT_FALSE(smallTaken);

    held.reset();
    largeAsker.join();
    smallAsker.join();
    EXPECT_TRUE(largeTaken);
    EXPECT_NE(large, nullptr);
    EXPECT_TRUE(smallTaken);  // 80 and 10 fit together
  }
}
