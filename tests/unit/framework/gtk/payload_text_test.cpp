#include "framework/gtk/payload_text.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/unit/framework/gtk/mapping_flags.hpp"

namespace tarnix::framework::gtk {
namespace {

std::string text_of(std::size_t size, char fill) {
  std::string text(size, fill);
  for (std::size_t at = 0; at < size; at += 4093) text[at] = static_cast<char>('a' + at % 26);
  return text;
}

TEST(PayloadTextTest, CopiesHoldTheTextWhateverMemoryTheyReuse) {
  constexpr std::size_t kLarge = PayloadText::kKeptFrom;
  // In order: each large copy may reuse the memory the one before left.
  const std::string cases[] = {
      "",
      "{}",
      text_of(kLarge - 1, 'x'),
      text_of(kLarge, 'y'),
      text_of(3 * kLarge + 5, 'z'),
      text_of(kLarge + 1, 'w'),
      text_of(5 * kLarge, 'v'),
      text_of(kLarge, 'u'),
      text_of(9 * kLarge + 3, 't'),
      text_of(17 * kLarge + 4097, 's'),
      text_of(2 * kLarge, 'r'),
  };
  for (const std::string& text : cases) {
    PayloadText copy = PayloadText::copy_of(text);
    EXPECT_EQ(copy.size(), text.size());
    EXPECT_TRUE(copy == text) << text.size();
    PayloadText moved = std::move(copy);
    EXPECT_TRUE(moved == text) << text.size();
  }
}

TEST(PayloadTextTest, TheNextLargeCopyWritesToTheMemoryTheLastOneLeft) {
  const std::string first = text_of(4 * PayloadText::kKeptFrom, 'a');
  const char* memory = nullptr;
  {
    PayloadText copy = PayloadText::copy_of(first);
    memory = copy.data();
  }
  // Memory given back to the kernel would be handed out again here.
  const std::size_t other_size = 4 * PayloadText::kKeptFrom;
  void* other_mapping = mmap(nullptr, other_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(other_mapping, MAP_FAILED);
  const std::string second = text_of(2 * PayloadText::kKeptFrom, 'b');
  PayloadText copy = PayloadText::copy_of(second);
  munmap(other_mapping, other_size);
  EXPECT_EQ(copy.data(), memory);
  EXPECT_TRUE(copy == second);
  // Only one copy at a time has that memory.
  PayloadText other = PayloadText::copy_of(second);
  EXPECT_NE(other.data(), memory);
  EXPECT_TRUE(other == second);
}

TEST(PayloadTextTest, FreshLargeCopiesAskForHugePagesOnTheirBoundary) {
  // First writes to fresh memory fault once per page; in 2 MB pages a 20 MB
  // copy takes ten faults, not five thousand.
  constexpr std::uintptr_t kHugePage = 2 * 1024 * 1024;
  const std::string texts[] = {text_of(PayloadText::kKeptFrom, 'a'),
                               text_of(3 * PayloadText::kKeptFrom + 7, 'b'),
                               text_of(5 * PayloadText::kKeptFrom, 'c')};
  std::vector<PayloadText> copies;  // alive together: each took fresh memory
  for (const std::string& text : texts) copies.push_back(PayloadText::copy_of(text));
  for (std::size_t i = 0; i < copies.size(); ++i) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(copies[i].data()) % kHugePage, 0u) << i;
    EXPECT_NE(testing_support::mapping_flags(copies[i].data()).find(" hg"), std::string::npos) << i;
    EXPECT_TRUE(copies[i] == texts[i]) << i;
  }
}

}  // namespace
}  // namespace tarnix::framework::gtk
