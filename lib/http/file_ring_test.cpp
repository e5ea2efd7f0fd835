// The worker's ring: reads of a round told to their targets with what they
// got, the descriptors closed behind them, and a full queue turning reads
// away (their descriptors left to the caller).
#include "lib/http/file_ring.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/test_fd.h"

namespace porch::http {
namespace {

using porch::testing::TempFile;

struct Told final : FileRing::Target {
  void ReadDone(int32_t result, bool resume) override {
    results.push_back(result);
    resumed.push_back(resume);
  }
  std::vector<int32_t> results;
  std::vector<bool> resumed;
};

int FileOf(const std::string& bytes) {
  UniqueFd fd = TempFile();
  EXPECT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  return fd.Release();
}

// Runs `test` with a new ring on a thread of its own, which ends with it: a
// thread that has used io_uring may later have a blocking call with a time
// limit (the other tests' clients) cut short with EINTR while the kernel
// tidies up after the ring. False when there is no io_uring to test.
bool WithRing(const std::function<void(FileRing&)>& test) {
  bool offered = false;
  std::thread([&] {
    std::unique_ptr<FileRing> ring = FileRing::Open();
    offered = ring != nullptr;
    if (offered) test(*ring);
  }).join();
  if (!offered) std::puts("no io_uring here: the server reads with pread instead");
  return offered;
}

void ARoundOfReads(FileRing* ring) {
  struct Case {
    const char* name;
    std::string content;
    uint32_t length;
    int64_t offset;
    int32_t want;  // what the target is told
  };
  const Case cases[] = {
      {"whole", "hello, ring", 11, 0, 11},
      {"from an offset", "0123456789", 4, 6, 4},
      {"past the end", "short", 100, 0, 5},
      {"nothing left", "gone", 10, 4, 0},
  };
  std::vector<int> fds;
  std::vector<std::string> into(std::size(cases));
  std::vector<Told> told(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    fds.push_back(FileOf(cases[i].content));
    into[i].assign(cases[i].length, '\0');
    ASSERT_TRUE(
        ring->ReadAndClose(fds[i], into[i].data(), cases[i].length, cases[i].offset, &told[i]));
  }
  EXPECT_TRUE(ring->Pending());
  for (const Told& t : told) EXPECT_TRUE(t.results.empty());  // nothing before the round runs
  ring->Run();
  EXPECT_FALSE(ring->Pending());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(told[i].results, std::vector<int32_t>{c.want});
    EXPECT_EQ(told[i].resumed, std::vector<bool>{true});
    EXPECT_EQ(into[i].substr(0, static_cast<size_t>(c.want)),
              c.content.substr(static_cast<size_t>(c.offset), static_cast<size_t>(c.want)));
    EXPECT_EQ(fcntl(fds[i], F_GETFD), -1);
  }
}

void AFullQueue(FileRing* ring) {
  int fd = FileOf("x");
  char byte = 0;
  std::vector<Told> told(4096);
  size_t taken = 0;
  while (taken < told.size() && ring->ReadAndClose(::dup(fd), &byte, 1, 0, &told[taken])) ++taken;
  ASSERT_LT(taken, told.size());
  EXPECT_GT(taken, 0u);
  // Refused: nothing queued for it, and its descriptor still open.
  int refused = ::dup(fd);
  EXPECT_FALSE(ring->ReadAndClose(refused, &byte, 1, 0, &told[taken]));
  EXPECT_NE(fcntl(refused, F_GETFD), -1);
  ::close(refused);
  // Settling (a worker that ends) tells every target, without resuming it.
  ring->Settle();
  for (size_t i = 0; i < taken; ++i) {
    EXPECT_EQ(told[i].results, std::vector<int32_t>{1});
    EXPECT_EQ(told[i].resumed, std::vector<bool>{false});
  }
  EXPECT_TRUE(told[taken].results.empty());
  // The round left room for the next.
  EXPECT_TRUE(ring->ReadAndClose(::dup(fd), &byte, 1, 0, &told[taken]));
  ring->Run();
  EXPECT_EQ(told[taken].results, std::vector<int32_t>{1});
  ::close(fd);
}

TEST(FileRingTest, ARoundOfReadsIsToldWhatEachGotAndClosesTheFiles) {
  if (!WithRing([](FileRing& ring) { ARoundOfReads(&ring); })) GTEST_SKIP();
}

TEST(FileRingTest, AFullQueueLeavesTheFileToTheCaller) {
  if (!WithRing([](FileRing& ring) { AFullQueue(&ring); })) GTEST_SKIP();
}

}  // namespace
}  // namespace porch::http
