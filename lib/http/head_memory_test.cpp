/*
 * Checks the bound on request-head memory at three levels: how the limit follows from physical
 * memory, how the counter takes and refuses bytes, and how an InputBuffer draws on it. The buffer
 * tests fill all the space offered, so that asking again must grow the buffer or be refused, and
 * compare the counter with the capacity beyond the first 8192 bytes.
 */
#include "lib/http/head_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/http/input_buffer.h"

namespace porch::http {
namespace {

constexpr size_t kMiB = size_t{1} << 20;

TEST(HeadMemoryTest, LimitFollowsPhysicalMemory) {
  struct Case {
    size_t physical;
    size_t limit;
  };
  // A sixteenth of 1024 MiB is exactly the 64 MiB floor, so smaller machines get the floor and
  // larger ones the fraction: 2048 MiB gives 128 MiB.
  const Case cases[] = {
      {0, 64 * kMiB},
      {512 * kMiB, 64 * kMiB},
      {1024 * kMiB, 64 * kMiB},
      {2048 * kMiB, 128 * kMiB},
      {size_t{64} << 30, size_t{4} << 30},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HeadMemory::LimitFor(c.physical), c.limit) << c.physical;
  }
  EXPECT_GE(HeadMemory::DefaultLimit(), HeadMemory::kMinLimit);
}

TEST(HeadMemoryTest, TakesUpToTheLimit) {
  struct Step {
    bool take;  // else give
    size_t bytes;
    bool taken;
    size_t used;  // afterwards
  };
  // Each step starts from the total the one before left. At 70 held, 31 more would make 101 and is
  // refused whole, while 30 lands exactly on the limit; taking 0 succeeds even when full.
  const Step steps[] = {
      {true, 60, true, 60},   {true, 40, true, 100}, {true, 1, false, 100}, {false, 30, true, 70},
      {true, 31, false, 70},  {true, 30, true, 100}, {false, 100, true, 0}, {true, 101, false, 0},
      {true, 100, true, 100}, {true, 0, true, 100},
  };
  HeadMemory memory(100);
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    if (s.take) {
      EXPECT_EQ(memory.TryTake(s.bytes), s.taken) << "step " << i;
    } else {
      memory.Give(s.bytes);
    }
    EXPECT_EQ(memory.used(), s.used) << "step " << i;
  }
}

// Fills the buffer's whole space with `c`; returns how much.
size_t Fill(InputBuffer& in, size_t maxCapacity, char c) {
  std::span<char> space = in.Space(maxCapacity);
  memset(space.data(), c, space.size());
  in.Commit(space.size());
  return space.size();
}

TEST(HeadMemoryTest, BufferGrowsWithinTheMemoryAndGivesItBack) {
  // Exactly what a 32 KiB buffer takes beyond its first 8 KiB, so the next doubling is refused.
  HeadMemory memory(24 * 1024);
  {
    InputBuffer in(8192, &memory);
    const size_t max = 1024 * 1024;
    std::string expect;
    // 8 KiB, then 16 KiB (8 KiB taken), then 32 KiB (24 KiB taken).
    struct Step {
      size_t capacity;
      size_t used;
    };
    const Step steps[] = {{8192, 0}, {16384, 8192}, {32768, 24576}};
    char c = 'a';
    for (const Step& s : steps) {
      size_t n = Fill(in, max, c);
      expect.append(n, c++);
      EXPECT_EQ(in.capacity(), s.capacity);
      EXPECT_EQ(memory.used(), s.used);
      EXPECT_EQ(in.data(), expect);  // kept across each growth
    }
    // 64 KiB would take 56 KiB: refused, the bytes kept as they are.
    EXPECT_TRUE(in.Space(max).empty());
    EXPECT_EQ(in.capacity(), 32768u);
    EXPECT_EQ(memory.used(), 24576u);
    EXPECT_EQ(in.data(), expect);
    // Consumed bytes make room again without growing.
    in.Consume(100);
    EXPECT_EQ(in.Space(max).size(), 100u);

    // Trim drops the 32668 bytes still unread, too.
    in.Trim();
    EXPECT_TRUE(in.empty());
    EXPECT_EQ(in.capacity(), 8192u);
    EXPECT_EQ(memory.used(), 0u);
    // A grown buffer that goes away gives its memory back too.
    Fill(in, max, 'x');
    Fill(in, max, 'y');
    EXPECT_EQ(memory.used(), 8192u);
  }
  EXPECT_EQ(memory.used(), 0u);
}

TEST(HeadMemoryTest, BufferStopsAtItsLargestSize) {
  HeadMemory memory(kMiB);
  InputBuffer in(8192, &memory);
  Fill(in, 20000, 'a');
  Fill(in, 20000, 'b');
  // Doubling 16384 would pass the largest size, so the buffer grows to 20000 and offers the 3616
  // bytes left.
  EXPECT_EQ(Fill(in, 20000, 'c'), 20000u - 16384u);
  EXPECT_EQ(in.capacity(), 20000u);
  EXPECT_EQ(memory.used(), 20000u - 8192u);
  EXPECT_TRUE(in.Space(20000).empty());
}

}  // namespace
}  // namespace porch::http
