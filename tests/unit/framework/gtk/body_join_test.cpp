/*
 * Checks that the parts of a body are joined byte for byte in order, and that a large result lies
 * in memory marked for huge pages.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/gtk/body_uploads.hpp"
#include "framework/gtk/fresh_memory.hpp"
#include "tests/unit/framework/gtk/mapping_flags.hpp"

namespace tarnix::framework::gtk {
namespace {

// The total size is kept in step with the parts. The tests call join on an rvalue, so each join
// gets a newly built value.
BodyUploads::Parts parts_of(const std::vector<std::string>& texts) {
  BodyUploads::Parts parts;
  for (const auto& text : texts) {
    parts.size += text.size();
    parts.parts.push_back(text);
  }
  return parts;
}

TEST(BodyJoinTest, PartsAreJoinedInOrder) {
  const std::string large(3 * kHugePage + 11, 'L');
  // Many parts whose every byte tells its place, with bounds that fall
  // inside the slices the join writes side by side.
  std::vector<std::string> many;
  // The position runs on across parts, and a cycle of 23 letters does not line up with
  // power-of-two sizes, so a misplaced slice shows. Part 7 is empty.
  for (std::size_t i = 0, at = 0; i < 50; ++i) {
    std::string part(i == 7 ? 0 : 256 * 1024 + 3, ' ');
    for (char& c : part) c = static_cast<char>('a' + at++ % 23);
    many.push_back(std::move(part));
  }
  const std::vector<std::vector<std::string>> cases = {
      many,
      {},
      {"only"},
      {"a", "", "bc", "", "def"},
      {"", ""},
      {large, "tail"},
      {"head", large, "middle", large},
  };
  for (const auto& texts : cases) {
    std::string expected;
    for (const auto& text : texts) expected += text;
    EXPECT_TRUE(std::move(parts_of(texts)).join() == expected) << texts.size() << " parts";
  }
}

TEST(BodyJoinTest, ALargeBodyIsWrittenInHugePages) {
  const std::string part(kHugePage, 'p');
  std::string whole = std::move(parts_of({part, part, part, part})).join();
  ASSERT_EQ(whole.size(), 4 * kHugePage);
  // The first whole 2 MB page inside the body.
  const auto begin = reinterpret_cast<std::uintptr_t>(whole.data());
  // Rounds the address up to a page boundary. With four pages of text, at least three whole ones
  // lie inside wherever it begins.
  const auto first = (begin + kHugePage - 1) / kHugePage * kHugePage;
  // Linux shows hg for a mapping advised to use huge pages.
  EXPECT_NE(testing_support::mapping_flags(reinterpret_cast<const void*>(first)).find(" hg"),
            std::string::npos);
}

}  // namespace
}  // namespace tarnix::framework::gtk
