#include "core/util/pages_ahead.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tarnix {
namespace {

char pattern_at(std::size_t at) {
  return static_cast<char>('a' + (at * 2654435761u >> 7) % 26);
}

std::size_t wrong_bytes(const char* data, std::size_t size) {
  std::size_t wrong = 0;
  for (std::size_t at = 0; at < size; ++at) wrong += data[at] != pattern_at(at);
  return wrong;
}

// Pages faulted in keep what was written to them, whether the writer came
// before the thread or writes while it runs, for buffers of any size and
// alignment.
TEST(PagesAheadTest, PagesFaultedInKeepWhatTheWriterWrote) {
  for (const std::size_t size :
       {std::size_t{100}, PagesAhead::kFrom - 1, PagesAhead::kFrom + 4095, std::size_t{48} << 20}) {
    SCOPED_TRACE(size);
    std::string pattern(size, '\0');
    for (std::size_t at = 0; at < size; ++at) pattern[at] = pattern_at(at);
    std::string buffer;
    buffer.reserve(size + 7);
    char* data = buffer.data() + 7;  // not on a page bound

    std::memcpy(data, pattern.data(), size);  // written before
    { const PagesAhead ahead(data, size); }
    EXPECT_EQ(wrong_bytes(data, size), 0u);

    std::string fresh;
    fresh.reserve(size + 7);
    data = fresh.data() + 7;
    {
      const PagesAhead ahead(data, size);
      constexpr std::size_t kStep = 64 * 1024;  // written while it runs
      for (std::size_t at = 0; at < size; at += kStep) std::memcpy(data + at, pattern.data() + at, std::min(kStep, size - at));
    }
    EXPECT_EQ(wrong_bytes(data, size), 0u);
  }
}

}  // namespace
}  // namespace tarnix
