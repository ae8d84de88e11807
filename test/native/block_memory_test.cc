/*
 * Checks how freed blocks are kept for reuse or handed back to the system, through the resident
 * size of the process, the count of kept bytes and the addresses returned. Blocks cross threads in
 * some tests, and the kept ones are state shared by the whole process. An open BlockReuse raises
 * how much may be kept until its scope ends.
 */
#include "runtime/block_memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

namespace ombrix::runtime {
namespace {

// The second field of statm is the resident size in pages. A failed read gives 0.
size_t resident_bytes() {
  size_t pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The fault this guards against: memory that one thread filled and another
// freed stayed resident in the first thread's malloc arena.
TEST(BlockMemory, BlocksFreedOnAnotherThreadGoBackToTheSystemButForWhatIsKept) {
  constexpr size_t kBlock = size_t{1} << 20;
  constexpr size_t kCount = 48;
  const size_t before = resident_bytes();
  std::vector<void*> blocks;
  std::thread filler([&] {
    for (size_t i = 0; i < kCount; ++i) {
      blocks.push_back(allocate_block(kBlock));
      // Writing makes the pages resident; untouched ones would not show up in the measurement.
      std::memset(blocks.back(), 1, kBlock);
    }
  });
  filler.join();
  // Three quarters of 48 MiB, so at least 36 MiB of growth must be visible.
  EXPECT_GE(resident_bytes(), before + kCount * kBlock * 3 / 4);
  for (void* block : blocks) free_block(block, kBlock);
  EXPECT_LE(blocks_kept(), kBlocksKept);
  // Leaves 4 MiB of slack for other memory of the process.
  EXPECT_LE(resident_bytes(), before + kBlocksKept + (size_t{4} << 20));
}

TEST(BlockMemory, WhileAQueryIsOpenMoreIsKeptForReuseAndTheExcessGoesWhenTheLastCloses) {
  constexpr size_t kBlock = size_t{1} << 20;
  std::vector<void*> blocks;
  for (size_t i = 0; i < 40; ++i) blocks.push_back(allocate_block(kBlock));
  {
    BlockReuse open_query;
    for (void* block : blocks) free_block(block, kBlock);
    EXPECT_EQ(blocks_kept(), 40 * kBlock);
    std::vector<void*> again;
    for (size_t i = 0; i < 40; ++i) again.push_back(allocate_block(kBlock));
    EXPECT_EQ(blocks_kept(), 0u);  // every one reused, none fresh
    for (void* block : again) free_block(block, kBlock);
  }
  // The scope has ended, so the 40 MiB kept above must have shrunk to the usual limit.
  EXPECT_LE(blocks_kept(), kBlocksKept);
}

// 204800 bytes fill exactly 50 pages of 4 KiB and 205800 need a 51st, so reuse must tolerate more
// than rounding to such pages.
TEST(BlockMemory, AKeptBlockServesTheNextRequestOfASimilarSizeFromAnyThread) {
  constexpr size_t kSize = size_t{200} << 10;
  void* first = allocate_block(kSize);
  free_block(first, kSize);
  void* again = nullptr;
  std::thread([&] { again = allocate_block(kSize + 1000); }).join();
  EXPECT_EQ(again, first);
  free_block(again, kSize + 1000);
}

TEST(BlockMemory, ContainersKeepSmallArraysInMallocAndLargeOnesInBlocks) {
  std::vector<double, BlockAllocator<double>> values;
  for (int i = 0; i < 100000; ++i) values.push_back(i);  // grows through both kinds
  EXPECT_EQ(values[99999], 99999.0);
  // The 800000 bytes are expected in a block, which starts on a 4096-byte boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(values.data()) % 4096, 0u);
  std::vector<double, BlockAllocator<double>> small(10, 1.5);
  EXPECT_EQ(small[9], 1.5);
}

}  // namespace
}  // namespace ombrix::runtime
