// Large blocks: aligned to huge pages, mapped on their own, and the last two
// freed of up to 16 MiB taken again by the next requests of their size.
#include "core/util/large_buffer.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/util/secure.hpp"

namespace tarnix {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

bool on_huge_page(const void* block) {
  return reinterpret_cast<std::uintptr_t>(block) % (2 * kMiB) == 0;
}

TEST(LargeBuffer, FreedBlocksServeTheNextOfTheirSize) {
  void* first = allocate_large(4 * kMiB);
  void* second = allocate_large(6 * kMiB);
  ASSERT_TRUE(on_huge_page(first) && on_huge_page(second));
  std::memset(first, 0xA5, 4 * kMiB);
  std::memset(second, 0x5A, 6 * kMiB);
  free_large(first, 4 * kMiB);
  free_large(second, 6 * kMiB);
  // Sizes within the same whole huge pages take the kept block, in either order.
  void* again_second = allocate_large(5 * kMiB + 1);
  void* again_first = allocate_large(4 * kMiB - 100);
  EXPECT_EQ(again_second, second);
  EXPECT_EQ(again_first, first);
  // A third size finds none kept and gets a block of its own.
  void* other = allocate_large(8 * kMiB);
  EXPECT_NE(other, first);
  EXPECT_NE(other, second);
  free_large(again_first, 4 * kMiB - 100);
  free_large(again_second, 5 * kMiB + 1);
  // With both kept, a third freed block puts out the older one.
  free_large(other, 8 * kMiB);
  void* taken = allocate_large(8 * kMiB);
  void* fresh = allocate_large(4 * kMiB);
  void* kept = allocate_large(6 * kMiB);
  EXPECT_EQ(taken, other);
  EXPECT_EQ(kept, second);
  free_large(taken, 8 * kMiB);
  free_large(fresh, 4 * kMiB);
  free_large(kept, 6 * kMiB);
}

// A whole vault's block does not take the place of the two kept small ones.
TEST(LargeBuffer, BlocksOverTheLimitAreNotKept) {
  void* four = allocate_large(4 * kMiB);
  void* six = allocate_large(6 * kMiB);
  void* big = allocate_large(40 * kMiB);
  ASSERT_TRUE(on_huge_page(big));
  static_cast<std::uint8_t*>(big)[40 * kMiB - 1] = 1;
  free_large(four, 4 * kMiB);
  free_large(six, 6 * kMiB);
  free_large(big, 40 * kMiB);
  void* four_again = allocate_large(4 * kMiB);
  void* six_again = allocate_large(6 * kMiB);
  EXPECT_EQ(four_again, four);
  EXPECT_EQ(six_again, six);
  free_large(four_again, 4 * kMiB);
  free_large(six_again, 6 * kMiB);
}

// Whether every page of the range is mapped.
bool mapped(const void* block, std::size_t size) {
  std::vector<unsigned char> resident(size / 4096);
  return ::mincore(const_cast<void*>(block), size, resident.data()) == 0;
}

// A block is a mapping of its own, never cut out of the C library's heap
// (which would hand a worker's heap room to a payload that its notebook's
// texts then lack): freed beyond the kept ones, every page of it and of the
// huge page rounding is given back at once.
TEST(LargeBuffer, ABlockIsAMappingOfItsOwn) {
  keep_freed_large_blocks(0);
  for (const std::size_t size : {20 * kMiB, 40 * kMiB + 1}) {
    auto* block = static_cast<std::uint8_t*>(allocate_large(size));
    const std::size_t rounded = (size + 2 * kMiB - 1) / (2 * kMiB) * (2 * kMiB);
    block[0] = 1;
    block[size - 1] = 1;
    ASSERT_TRUE(mapped(block, rounded)) << size;
    free_large(block, size);
    for (std::size_t at = 0; at < rounded; at += kMiB) {
      EXPECT_FALSE(mapped(block + at, 4096)) << size << " at " << at;
    }
  }
  keep_freed_large_blocks(kKeptLargeBytesByDefault);
}

// The "THPeligible" line of the mapping that holds `at` in /proc/self/smaps:
// 1 when its pages may be huge ones, whatever the kernel has free right now.
int huge_page_eligible(const void* at) {
  std::ifstream smaps("/proc/self/smaps");
  const auto address = reinterpret_cast<std::uintptr_t>(at);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2) {
      inside = from <= address && address < to;
    } else if (inside && line.rfind("THPeligible:", 0) == 0) {
      return std::stoi(line.substr(12));
    }
  }
  return -1;
}

// A payload-sized block faults in a few huge pages, not thousands of small
// ones: every parse and unlock writes whole fresh blocks, and at 4 KiB a
// fault the kernel's page work took most of their time.
TEST(LargeBuffer, BlocksMayBeHugePages) {
  std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(setting, modes);
  if (modes.empty() || modes.find("[never]") != std::string::npos) GTEST_SKIP() << "no huge pages here";
  for (const std::size_t size : {4 * kMiB, 40 * kMiB}) {
    auto* block = static_cast<std::uint8_t*>(allocate_large(size));
    block[0] = 1;
    EXPECT_EQ(huge_page_eligible(block), 1) << size;
    free_large(block, size);
  }
  // A text reserved for a whole notebook's writing, from the C library.
  std::string text;
  reserve_large(text, 20 * kMiB);
  text.push_back('{');
  EXPECT_EQ(huge_page_eligible(text.data() + 4 * kMiB), 1);
}

// Within the budget a program sets, freed blocks of a whole vault's size are
// kept for the next of their size, the oldest given back first; a lower
// budget gives back what no longer fits.
TEST(LargeBuffer, LargeBlocksAreKeptWithinTheBudget) {
  keep_freed_large_blocks(100 * kMiB);
  void* a = allocate_large(40 * kMiB);
  void* b = allocate_large(40 * kMiB);
  void* c = allocate_large(30 * kMiB);
  void* too_large = allocate_large(110 * kMiB);
  free_large(a, 40 * kMiB);
  free_large(b, 40 * kMiB);
  free_large(c, 30 * kMiB);  // 110 MiB: a goes
  free_large(too_large, 110 * kMiB);
  EXPECT_FALSE(mapped(a, 4096));
  EXPECT_FALSE(mapped(too_large, 4096));
  EXPECT_TRUE(mapped(b, 40 * kMiB));
  EXPECT_EQ(allocate_large(40 * kMiB - 5), b);
  EXPECT_EQ(allocate_large(29 * kMiB), c);
  free_large(b, 40 * kMiB);
  free_large(c, 30 * kMiB);
  keep_freed_large_blocks(35 * kMiB);  // b goes, c stays
  EXPECT_FALSE(mapped(b, 4096));
  EXPECT_TRUE(mapped(c, 30 * kMiB));
  keep_freed_large_blocks(0);
  EXPECT_FALSE(mapped(c, 4096));
  keep_freed_large_blocks(kKeptLargeBytesByDefault);
}

// An unlock after a lock takes the blocks of the last one again rather than
// fresh pages: a freed plaintext-sized block is kept by default, and what it
// held is wiped before it is kept.
TEST(LargeBuffer, AFreedPlaintextBlockIsKeptWiped) {
  constexpr std::size_t kSize = 40 * kMiB;
  const std::uint8_t* block = nullptr;
  {
    SecureBytes plain = unfilled_secure_bytes(kSize);
    std::memset(plain.data(), 0xA5, kSize);
    block = plain.data();
  }
  ASSERT_TRUE(mapped(block, kSize));
  EXPECT_EQ(std::count(block, block + kSize, std::uint8_t{0}), static_cast<std::ptrdiff_t>(kSize));
  void* again = allocate_large(kSize);
  EXPECT_EQ(again, block);
  free_large(again, kSize);
}

// A block taken from the kept ones leaves the rest in their order: the
// next freed ones still push out the oldest first.
TEST(LargeBuffer, TheOldestKeptBlockGoesFirst) {
  void* a = allocate_large(4 * kMiB);
  void* b = allocate_large(6 * kMiB);
  void* c = allocate_large(8 * kMiB);
  void* d = allocate_large(10 * kMiB);
  free_large(a, 4 * kMiB);
  free_large(b, 6 * kMiB);  // kept: a, b
  void* a_again = allocate_large(4 * kMiB);
  EXPECT_EQ(a_again, a);     // kept: b
  free_large(c, 8 * kMiB);   // kept: b, c
  free_large(d, 10 * kMiB);  // b goes; kept: c, d
  void* c_again = allocate_large(8 * kMiB);
  void* d_again = allocate_large(10 * kMiB);
  EXPECT_EQ(c_again, c);
  EXPECT_EQ(d_again, d);
  free_large(a_again, 4 * kMiB);
  free_large(c_again, 8 * kMiB);
  free_large(d_again, 10 * kMiB);
}

}  // namespace
}  // namespace tarnix
