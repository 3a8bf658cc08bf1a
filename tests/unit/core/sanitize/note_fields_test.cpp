/*
 * Feeds hand-built video values and whole notes to the field sanitizer and compares what is left.
 * The first two tests call sanitize_note_video by itself, where an unusable value gives no result
 * and an unusable member is left out of an otherwise good one. The later tests go through
 * sanitize_note_fields, which changes the note in place, so each builds or copies a note before
 * the call and inspects the same object after it. The last one brings the same note in by two
 * readers, to show that both carry enough about a number for the sanitizer to judge it.
 */
#include "core/sanitize/note_fields.hpp"
#include "tests/support/sample_notes.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/reader.hpp"
#include "core/json/record_reader.hpp"

namespace tarnix {
namespace {

using json::Value;

// Exactly 32 lower-case hex digits, the form of id that is accepted. The bad ids below differ from
// it in one respect each.
constexpr const char* kFieldsMediaId = "0123456789abcdef0123456789abcdef";

// Puts one member next to a good id. The id alone is enough for a result, so whatever happens to
// the member is decided by the member's own value.
Value video_with(std::string_view member, Value value) {
  Value v;
  v.set("id", kFieldsMediaId);
  v.set(member, std::move(value));
  return v;
}

// Each value lacks a usable id in its own way: not an object, no id member, capitals among the
// digits, one digit short, or a number in place of a string. The answer must be no video at all,
// not an empty object.
TEST(SanitizeNoteVideo, UnusableValuesGiveNothing) {
  Value no_id;
  no_id.set("name", "clip");
  Value upper_id;
  upper_id.set("id", "0123456789ABCDEF0123456789abcdef");
  Value short_id;
  // Leaving out the first digit gives 31 digits, all of them valid, so only the length can be the
  // reason for refusal.
  short_id.set("id", std::string(kFieldsMediaId).substr(1));
  Value numeric_id;
  numeric_id.set("id", 5);
  for (const Value& v :
       {Value("a string"), Value(json::Array{}), Value(), no_id, upper_id, short_id, numeric_id}) {
    EXPECT_EQ(sanitize_note_video(v), std::nullopt);
  }
}

// A member that fails its rule is dropped alone and never costs the note its video.
TEST(SanitizeNoteVideo, Members) {
  struct Case {
    const char* what;
    Value input;
    std::optional<Value> kept;  // the member's value in the result, nullopt when dropped
    const char* member;
  };
  const std::string long_name(300, 'n');
  // 254 ASCII letters and then two 2-byte characters: the cut keeps the first of them whole.
  const std::string utf8_name = std::string(254, 'a') + "\xC3\xA9\xC3\xA9";
  // The second name has 256 characters in 258 bytes and keeps 255 characters in 256 bytes, so the
  // limit of 255 counts characters. Counted in bytes, the cut would fall inside a two-byte
  // character.
  const Case cases[] = {
      {"long name cut", video_with("name", long_name), Value(long_name.substr(0, 255)), "name"},
      {"name cut on characters", video_with("name", utf8_name), Value(std::string(254, 'a') + "\xC3\xA9"),
       "name"},
      {"number name dropped", video_with("name", 5), std::nullopt, "name"},
      {"upper-case type lowered", video_with("type", "VIDEO/MP4"), Value("video/mp4"), "type"},
      {"audio type dropped", video_with("type", "audio/mp4"), std::nullopt, "type"},
      {"zero size kept", video_with("size", 0), Value(0), "size"},
      {"large size kept", video_with("size", Value::from_u64(18446744073709551615ull)),
       Value::from_u64(18446744073709551615ull), "size"},
      {"string size dropped", video_with("size", "12"), std::nullopt, "size"},
      {"negative duration dropped", video_with("duration", -3), std::nullopt, "duration"},
      {"fraction width dropped", video_with("width", 1.5), std::nullopt, "width"},
      {"whole double height dropped", video_with("height", 2.0), std::nullopt, "height"},
      {"base64 png poster kept", video_with("poster", "data:image/png;base64,iVBO"),
       Value("data:image/png;base64,iVBO"), "poster"},
      {"poster without base64 dropped", video_with("poster", "data:image/png,iVBO"), std::nullopt, "poster"},
      {"base64 svg poster dropped", video_with("poster", "data:image/svg+xml;base64,PHN2Zz4="), std::nullopt,
       "poster"},
      {"web poster dropped", video_with("poster", "https://x/p.png;base64,"), std::nullopt, "poster"},
      {"other members dropped", video_with("src", "https://x/v.mp4"), std::nullopt, "src"},
      {"member names are case-sensitive", video_with("Name", "clip"), std::nullopt, "Name"},
  };
  for (const auto& c : cases) {
    auto out = sanitize_note_video(c.input);
    // The result is dereferenced below, so a missing one has to end the test here.
    ASSERT_TRUE(out) << c.what;
    EXPECT_EQ(*out->find("id"), Value(kFieldsMediaId)) << c.what;
    const Value* got = out->find(c.member);
    if (c.kept) {
      ASSERT_NE(got, nullptr) << c.what;
      EXPECT_EQ(*got, *c.kept) << c.what;
    } else {
      EXPECT_EQ(got, nullptr) << c.what;
    }
    // Only the id and the member under test may be present, which bounds what else could slip into
    // the result.
    EXPECT_LE(out->if_object()->size(), 2u) << c.what;
  }
}

// With zero versions the history stays unset, which is not the same as set and empty. Otherwise
// version 2, for example, gets title "v2", date 2 and a body with an unclosed italic element and a
// script, so cleaning it must both close and remove something.
Note note_with_history(size_t versions) {
  Note n = testing::sample_note("n1", "<p onclick=x>body</p>", "<b>Title</b> <script>x</script>");
  n.device = "laptop";
  if (versions > 0) {
    n.history.emplace();
    for (size_t i = 0; i < versions; ++i) {
      n.history->push_back(NoteVersion{"v" + std::to_string(i),
                                       "<i>" + std::to_string(i) + "<script>y</script>",
                                       static_cast<std::int64_t>(i), "dev"});
    }
  }
  return n;
}

// Pins what is left alone as much as what is cleaned. The title keeps even its script element,
// byte for byte, and id, device and dates stay as they were, in the note and in its versions.
TEST(SanitizeNoteFields, BodiesHistoryAndVideo) {
  Note n = note_with_history(3);
  Value video;
  video.set("id", kFieldsMediaId);
  video.set("name", "clip.mp4");
  video.set("extra", true);
  n.video = video;
  sanitize_note_fields(n);
  EXPECT_EQ(n.body, "<p>body</p>");
  EXPECT_EQ(n.title, "<b>Title</b> <script>x</script>");
  EXPECT_EQ(n.id, "n1");
  EXPECT_EQ(n.device, "laptop");
  EXPECT_EQ(n.created, 1);
  EXPECT_EQ(n.updated, 2);
  ASSERT_TRUE(n.history);
  ASSERT_EQ(n.history->size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const NoteVersion& v = (*n.history)[i];
    EXPECT_EQ(v.title, "v" + std::to_string(i));
    EXPECT_EQ(v.body, "<i>" + std::to_string(i) + "</i>");
    EXPECT_EQ(v.date, static_cast<std::int64_t>(i));
    EXPECT_EQ(v.device, "dev");
  }
  Value expected_video;
  expected_video.set("id", kFieldsMediaId);
  expected_video.set("name", "clip.mp4");
  EXPECT_EQ(n.video, expected_video);
}

TEST(SanitizeNoteFields, UnusableVideoIsRemovedAndMissingPartsStayMissing) {
  Note n = note_with_history(0);
  n.video = Value("not an object");
  sanitize_note_fields(n);
  EXPECT_FALSE(n.video);
  EXPECT_FALSE(n.history);

  // A history that is set but has no versions must stay set.
  Note empty_history = note_with_history(0);
  empty_history.history.emplace();
  sanitize_note_fields(empty_history);
  ASSERT_TRUE(empty_history.history);
  EXPECT_TRUE(empty_history.history->empty());
  EXPECT_FALSE(empty_history.video);
}

// The four numbers are kept only when written as a plain unsigned integer;
// "-0" is zero, but written with a minus sign. Notes arrive as JSON text
// (payloads, sync) and as in-memory values (command arguments).
TEST(SanitizeNoteFields, VideoNumbersAreJudgedAsWritten) {
  // The number is spliced into the JSON text without quotes, so its spelling reaches the reader
  // unchanged.
  struct Case {
    const char* number;
    bool kept;
  };
  const Case cases[] = {{"0", true},    {"7", true},     {"18446744073709551615", true},
                        {"-0", false},  {"-0.0", false}, {"-7", false},
                        {"0.0", false}, {"0e0", false},  {"18446744073709551616", false}};
  for (const char* member : {"size", "duration", "width", "height"}) {
    for (const Case& c : cases) {
      const std::string text =
          std::string(R"({"title":"","body":"","created":1,"updated":1,"video":{"id":")") + kFieldsMediaId + R"(",")" +
          member + R"(":)" + c.number + "}}";
      auto from_text = read_note_json(text);
      ASSERT_TRUE(from_text) << text;
      auto value = json::parse_value(text);
      ASSERT_TRUE(value) << text;
      // This way passes through a parsed value first, which must still tell "-0" from "0" for the
      // cases to hold.
      auto from_value = json::read_value<Note>(*value, &read_note);
      ASSERT_TRUE(from_value) << text;
      // Copied on purpose: the elements of the list are const and the sanitizer writes into its
      // argument.
      for (Note note : {*from_text, *from_value}) {
        sanitize_note_fields(note);
        ASSERT_TRUE(note.video) << text;
        EXPECT_EQ(note.video->find(member) != nullptr, c.kept) << member << ":" << c.number;
      }
    }
  }
}

}  // namespace
}  // namespace tarnix
