#include "framework/gtk/event_payloads.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/unit/framework/gtk/long_runs_join.hpp"

namespace tarnix::framework::gtk {
namespace {

struct Part {
  std::string text;
  std::size_t count = 0;
  std::optional<EventPayloads::Layout> layout;
};

// One part of a token, copied out; nullopt when it is refused.
std::optional<Part> take_part(EventPayloads& store, const std::string& label, const std::string& token,
                              std::size_t index, std::size_t part_size) {
  Part out;
  bool read = store.read_part(label, token, index, part_size,
                              [&](std::string_view text, std::size_t count, const EventPayloads::Layout* layout) {
                                out.text = text;
                                out.count = count;
                                if (layout) out.layout = *layout;
                              });
  if (!read) return std::nullopt;
  return out;
}

// Reads every part of a token in order; the joined text, or nullopt when a part is refused.
std::optional<std::string> read_all(EventPayloads& store, const std::string& label, const std::string& token,
                                    std::size_t part_size, std::vector<std::string>* parts = nullptr) {
  auto first = take_part(store, label, token, 0, part_size);
  if (!first) return std::nullopt;
  std::string text = first->text;
  if (parts) parts->push_back(first->text);
  for (std::size_t index = 1; index < first->count; ++index) {
    auto part = take_part(store, label, token, index, part_size);
    if (!part || part->count != first->count) return std::nullopt;
    text += part->text;
    if (parts) parts->push_back(part->text);
  }
  return text;
}

TEST(EventPayloadsTest, PartsJoinToThePayloadAndNeverSplitACharacter) {
  struct Case {
    std::string payload;
    std::size_t part_size;
    std::size_t parts;
  };
  const std::string mixed = "[\"a\u00e9\u20ac\U0001F600\",\"\U0001F600\U0001F600\u00e9\"]";
  const std::vector<Case> cases = {
      {"{}", 1024, 1}, {"\"\"", 2, 1}, {std::string(1000, '7'), 100, 10}, {std::string(1001, '7'), 100, 11},
      {mixed, 4, 0},                   // cut inside characters: parts end early
      {mixed, 5, 0},   {mixed, 1, 0},  // below a character's size: the least part is 4 bytes
  };
  for (const auto& c : cases) {
    EventPayloads store;
    const std::string token = store.put("main", c.payload);
    std::vector<std::string> parts;
    auto text = read_all(store, "main", token, c.part_size, &parts);
    ASSERT_TRUE(text) << c.payload;
    EXPECT_EQ(*text, c.payload);
    if (c.parts) {
      EXPECT_EQ(parts.size(), c.parts) << c.payload;
    }
    for (const auto& part : parts) {
      ASSERT_FALSE(part.empty());
      // A part starts on a character: never on a UTF-8 continuation byte.
      EXPECT_NE(static_cast<unsigned char>(part.front()) & 0xC0, 0x80) << c.payload;
    }
    EXPECT_FALSE(take_part(store, "main", token, 0, c.part_size)) << "the payload is gone once read";
  }
}

// A payload with a picture's data twice: read through the channel, its JSON
// text comes first with the runs' marks, then the run once; taken whole it is
// the payload as put.
TEST(EventPayloadsTest, APayloadWithLongRunsIsReadAsItsTextAndEachRunOnce) {
  const std::string picture(200 * 1024, 'Q');
  const std::string payload = R"({"body":"<img src=\"data:image/png;base64,)" + picture +
                              R"(\">","history":[{"body":"<p>é</p><img src=\"data:image/png;base64,)" + picture +
                              R"(\">"}]})";
  EventPayloads store;
  const std::string token = store.put("main", payload);
  auto first = take_part(store, "main", token, 0, 64 * 1024);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->layout);
  const auto& sections = first->layout->sections;
  ASSERT_EQ(sections.size(), 2u) << "the text, then the one run";
  EXPECT_EQ(sections[0], 1u);
  EXPECT_EQ(sections[1], 4u) << "the run in parts of its own";
  EXPECT_EQ(first->count, 5u);
  FactoredRuns factored{first->text, {}, first->layout->mark};
  std::string run;
  for (std::size_t index = 1; index < first->count; ++index) {
    auto part = take_part(store, "main", token, index, 64 * 1024);
    ASSERT_TRUE(part);
    EXPECT_FALSE(part->layout) << "only part 0 tells the layout";
    run += part->text;
  }
  factored.runs = {run};
  EXPECT_EQ(run, picture);
  EXPECT_EQ(join_long_runs(factored), payload);

  const std::string whole = store.put("main", payload);
  EXPECT_EQ(store.take("main", whole), payload) << "the scheme road gets the payload as it is";
}

TEST(EventPayloadsTest, ATokenIsReadOnceForItsWindowOnlyAndOnOneRoad) {
  EventPayloads store;
  const std::string payload(300, 'p');
  const std::string token = store.put("main", payload);
  EXPECT_FALSE(take_part(store, "main", token, 1, 100)) << "reading starts at part 0";
  EXPECT_FALSE(take_part(store, "other", token, 0, 100)) << "a token of another window";
  EXPECT_FALSE(take_part(store, "main", token + "0", 0, 100));
  auto first = take_part(store, "main", token, 0, 100);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->count, 3u);
  EXPECT_FALSE(take_part(store, "main", token, 0, 100)) << "a part twice";
  EXPECT_FALSE(store.take(("main"), token)) << "a token being read in parts is not read whole";
  EXPECT_FALSE(take_part(store, "main", token, 3, 100)) << "a part outside the payload";
  EXPECT_TRUE(take_part(store, "main", token, 2, 100));
  EXPECT_TRUE(take_part(store, "main", token, 1, 100));
  EXPECT_FALSE(take_part(store, "main", token, 1, 100));

  // A token taken whole has no parts left.
  const std::string whole = store.put("main", payload);
  EXPECT_EQ(store.take("main", whole), payload);
  EXPECT_FALSE(take_part(store, "main", whole, 0, 100));
  // A window's payloads go with it, claimed or not.
  const std::string claimed = store.put("main", payload);
  ASSERT_TRUE(take_part(store, "main", claimed, 0, 100));
  store.drop_window("main");
  EXPECT_FALSE(take_part(store, "main", claimed, 1, 100));
}

}  // namespace
}  // namespace tarnix::framework::gtk
