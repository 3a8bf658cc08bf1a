// Decoded strings may be secrets (keys of a pairing document, PINs and
// recovery words in command arguments). These tests watch every block the
// program frees through operator delete and count those that still hold a
// marker text: the marker reaches memory only by being decoded from an escaped
// JSON string (or by stripping white space from base64), so a freed block that
// holds it is a copy that was not zeroed. A control case shows the watch works.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/json/base64.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/util/secure.hpp"
#include "tests/support/freed_memory_watch.hpp"

using tarnix::testing_support::unwiped_blocks;

namespace tarnix::json {
namespace {

// "ZQ#MARK" written with an escape, so the input text never holds the marker.
constexpr std::string_view kMarker = "ZQ#MARK";
#define ESCAPED_MARKER "\\u005aQ#MARK"

TEST(Secrets, WatchSeesAnUnwipedCopy) {
  const int found = unwiped_blocks(kMarker, [] {
    auto value = parse_value(std::string_view(R"({"pin":"a long text that holds )" ESCAPED_MARKER R"("})"));
    ASSERT_TRUE(value);
  });
  EXPECT_GE(found, 1);  // the value's own string, freed without wipe_value
}

TEST(Secrets, RawDocumentZeroesItsStringsWhenReleased) {
  const std::string long_input = R"({"vaultKey":"a long key text )" ESCAPED_MARKER
                                 R"(","s3":{"secretAccessKey":")" ESCAPED_MARKER R"("}})";
  const std::string short_input = R"(")" ESCAPED_MARKER R"(")";  // 14 bytes: fits the in-object buffer
  // Many escaped texts: the decoded copy grows several times on the way.
  std::string grown_input = "[";
  for (int i = 0; i < 400; ++i) grown_input += R"("a text of some length )" ESCAPED_MARKER R"(",)";
  grown_input += "0]";
  for (const std::string& input : {long_input, short_input, grown_input}) {
    ASSERT_EQ(input.find(kMarker), std::string::npos);
    EXPECT_EQ(unwiped_blocks(kMarker,
                             [&] {
                               auto doc = std::make_unique<std::optional<RawDocument>>();
                               auto parsed = parse_raw(input);
                               ASSERT_TRUE(parsed);
                               doc->emplace(std::move(*parsed));
                               doc.reset();  // frees the block that held the document itself
                             }),
              0)
        << input;
  }
}

// The reader keeps the node list of a large document for the next reading on
// its thread. The nodes hold every number (a note's timestamps) and every
// text's length: those of a document read with wiping are zeroed when it is
// released. The thread's end frees the kept list, which the watch then sees.
TEST(Secrets, NodeListKeptForTheNextReadingHoldsNothingOfTheDocument) {
  const std::uint64_t stamp = 0x0123456789ABCDEFull;  // no byte of it repeats, none is zero
  const std::string_view marker(reinterpret_cast<const char*>(&stamp), sizeof stamp);
  std::string input = "[";
  for (int i = 0; i < 200; ++i)
    input += R"({"created":)" + std::to_string(stamp) + R"(,"body":")" + std::string(2000, 'x') + R"("},)";
  input += "0]";
  ASSERT_EQ(input.find(marker), std::string::npos);
  const int left = unwiped_blocks(marker, [&] {
    std::thread reader([&] {
      auto doc = parse_raw(input);
      ASSERT_TRUE(doc);
      EXPECT_EQ(doc->root().size(), 201u);
    });
    reader.join();
  });
  EXPECT_EQ(left, 0);
}

// A long text handed over by the reader: its first part, read into the
// arena before the text was known to be long, is zeroed there when it moves;
// a long text that is not taken is zeroed with the document.
TEST(Secrets, LongTextsHandedOverLeaveNoCopyBehind) {
  // The marker comes after the first 16 bytes, which the arena zeroes anyway.
  std::string input = R"(["a\/)" + std::string(64, 'b') + ESCAPED_MARKER;
  while (input.size() < kHandedOverText + kHandedOverText / 4)
    input += "abcdefgh\\/";  // 9 bytes read from 10
  input += ESCAPED_MARKER R"("])";
  ASSERT_EQ(input.find(kMarker), std::string::npos);
  for (const bool take : {false, true}) {
    EXPECT_EQ(unwiped_blocks(kMarker,
                             [&] {
                               auto doc = parse_raw(input, ReadOptions{.hand_over_long_texts = true});
                               ASSERT_TRUE(doc);
                               if (!take) return;
                               std::string text;
                               ASSERT_TRUE((*doc->root().elements().begin()).take_long_text(text));
                               EXPECT_EQ(text.find(kMarker), 66u);
                               secure_zero(text.data(), text.capacity());
                             }),
              0)
        << (take ? "taken" : "left in the document");
  }
}

TEST(Secrets, WipeValueZeroesEveryStringInPlace) {
  EXPECT_EQ(unwiped_blocks(kMarker,
                           [] {
                             // Short texts live inside the map and vector blocks, long ones in their own.
                             const std::string marker(kMarker);
                             Value value;
                             value.set("pin", marker);
                             Value& args = value.set("args", Value());
                             args.set("n", 5);
                             Value& words = args.set("words", Value());
                             words.push_back(marker);
                             Value inner;
                             inner.push_back("long words, the last one " + marker);
                             words.push_back(std::move(inner));
                             const std::string& nested =
                                 *words.if_array()->at(1).if_array()->at(0).if_string();
                             const char* buffer = nested.data();
                             const std::size_t capacity = nested.capacity();

                             wipe_value(value);

                             EXPECT_TRUE(value.find("pin")->if_string()->empty());
                             EXPECT_TRUE(nested.empty());
                             EXPECT_EQ(nested.data(), buffer);  // zeroed in place, buffer kept
                             for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(buffer[i], '\0') << i;
                             EXPECT_EQ(*value.find("args")->find("n"), Value(5));
                           }),
            0);
}

TEST(Secrets, ParsedArgumentsLeaveNoCopyOnceWiped) {
  // A command's arguments: parsed into a value (the raw document is released
  // inside parse_value), used, then wiped by the caller.
  const std::string input =
      R"({"pin":")" ESCAPED_MARKER R"(","words":["a long recovery word list )" ESCAPED_MARKER R"("]})";
  ASSERT_EQ(input.find(kMarker), std::string::npos);
  EXPECT_EQ(unwiped_blocks(kMarker,
                           [&] {
                             auto value = parse_value(input);
                             ASSERT_TRUE(value);
                             ASSERT_EQ(*value->find("pin"), Value(kMarker));
                             wipe_value(*value);
                           }),
            0);
}

TEST(Secrets, LenientBase64ZeroesItsStrippedCopy) {
  // "U0VDUkVUTUFSS0VSWlE=" is the base64 of "SECRETMARKERZQ"; the marker is the
  // stripped text, which exists only in the decoder's working copy.
  constexpr std::string_view kStripped = "U0VDUkVUTUFSS0VSWlE=";
  const std::string broken = "U0VDUkVU\r\nTUFSS0VS WlE=";
  EXPECT_EQ(unwiped_blocks(kStripped,
                           [&] {
                             auto bytes = decode_base64_lenient(broken);
                             ASSERT_TRUE(bytes);
                             EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "SECRETMARKERZQ");
                           }),
            0);
}

}  // namespace
}  // namespace tarnix::json
