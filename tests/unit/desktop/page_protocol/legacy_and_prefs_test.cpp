/*
 * Checks the reading and writing of two small records and of a plain list of strings. The legacy
 * notes payload is read strictly and reports what was wrong, and a written payload must read back
 * equal. The preferences go two ways: the parser reports errors, while the helper that takes a
 * prefs file turns whatever it cannot read into false. Tables of named cases hold the accepted and
 * refused inputs for both records.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "desktop/page_protocol/desktop_prefs.hpp"
#include "desktop/page_protocol/legacy_payloads.hpp"
#include "tests/support/bytes.hpp"
#include "tests/support/record_generators.hpp"

namespace tarnix::desktop {
namespace {

using ::testing::HasSubstr;

using testing::bytes;

TEST(LegacyNotesPayload, WrittenFortyBytesNotesFirst) {
  std::string out;
  write_legacy_notes_json(LegacyNotesPayload{{"a", "b"}, 5}, out);
  EXPECT_EQ(out, R"({"legacyNotes":["a","b"],"legacyDate":5})");
  EXPECT_EQ(out.size(), 40u);
}

TEST(LegacyNotesPayload, ValueFormListsDateFirst) {
  std::string out;
  // The canonical form sorts members by name, so the date comes before the notes. The direct
  // writer puts the notes first, and the two texts are not interchangeable byte for byte.
  json::write_canonical_json(legacy_notes_to_value(LegacyNotesPayload{{"x"}, -7}), false, out);
  EXPECT_EQ(out, R"({"legacyDate":-7,"legacyNotes":["x"]})");
}

TEST(LegacyNotesPayload, FurtherMembersReadAndAreLostWhenWritten) {
  // The unknown member is skipped together with its nested value, and the date may come before the
  // notes. Writing uses the record's own order and knows nothing of the extra member.
  auto payload =
      parse_legacy_notes_payload(bytes(R"({"v":{"a":[]},"legacyDate":9,"legacyNotes":["<p>n</p>"]})"));
  ASSERT_TRUE(payload.has_value()) << payload.error().message;
  std::string out;
  write_legacy_notes_json(*payload, out);
  EXPECT_EQ(out, R"({"legacyNotes":["<p>n</p>"],"legacyDate":9})");
}

struct LegacyCase {
  const char* name;
  const char* json;
  // Matched as a part of the message, so wording around it may change without breaking the case.
  const char* error;  // nullptr: reads
};

class LegacyNotesReading : public ::testing::TestWithParam<LegacyCase> {};

TEST_P(LegacyNotesReading, FollowsTheRecordRules) {
  auto payload = parse_legacy_notes_payload(bytes(GetParam().json));
  if (GetParam().error == nullptr) {
    EXPECT_TRUE(payload.has_value()) << payload.error().message;
  } else {
    ASSERT_FALSE(payload.has_value());
    EXPECT_THAT(payload.error().message, HasSubstr(GetParam().error));
  }
}

// The date must be written as an integer: 5.0 and 5e3 are refused though their values are whole.
// 9223372036854775808 is one more than a signed 64-bit integer can hold, so it has the right type
// but a bad value. With both members missing, the notes are reported first. A record may also come
// as an array of exactly two elements, notes then date; in the one-text array the first element is
// a string where the list of notes belongs. The case names become test names, which may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, LegacyNotesReading,
    ::testing::Values(LegacyCase{"date_string", R"({"legacyNotes":[],"legacyDate":"5"})", "invalid type"},
                      LegacyCase{"date_fraction", R"({"legacyNotes":[],"legacyDate":5.0})", "invalid type"},
                      LegacyCase{"date_exponent", R"({"legacyNotes":[],"legacyDate":5e3})", "invalid type"},
                      LegacyCase{"date_null", R"({"legacyNotes":[],"legacyDate":null})", "invalid type"},
                      LegacyCase{"date_too_big", R"({"legacyNotes":[],"legacyDate":9223372036854775808})",
                                 "invalid value"},
                      LegacyCase{"date_negative", R"({"legacyNotes":[],"legacyDate":-1})", nullptr},
                      LegacyCase{"note_number", R"({"legacyNotes":[1],"legacyDate":5})", "invalid type"},
                      LegacyCase{"notes_null", R"({"legacyNotes":null,"legacyDate":5})", "invalid type"},
                      LegacyCase{"missing_notes_first", R"({})", "missing field `legacyNotes`"},
                      LegacyCase{"missing_date", R"({"legacyNotes":[]})", "missing field `legacyDate`"},
                      LegacyCase{"repeated", R"({"legacyNotes":[],"legacyDate":1,"legacyDate":1})",
                                 "duplicate field `legacyDate`"},
                      LegacyCase{"array_two", R"([["a"],5])", nullptr},
                      LegacyCase{"array_one", R"([["a"]])",
                                 "invalid length 1, expected struct LegacyNotesPayload with 2 elements"},
                      LegacyCase{"array_three", R"([["a"],5,1])", "trailing"},
                      LegacyCase{"list_of_texts", R"(["a"])", "expected a sequence"},
                      LegacyCase{"not_a_record", R"("a")", "expected struct LegacyNotesPayload"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LegacyNotesPayload, RoundTrip) {
  tarnix::testing::RecordGenerator gen(0x1e9);
  for (int i = 0; i < 200; ++i) {
    const LegacyNotesPayload payload{gen.texts(4), gen.i64()};
    std::string out;
    write_legacy_notes_json(payload, out);
    // The result is compared without being unwrapped, so a failed read counts as unequal, and the
    // text that caused it is printed.
    EXPECT_EQ(parse_legacy_notes_payload(bytes(out)), payload) << out;
  }
}

TEST(StringList, OnlyAnArrayOfStringsReads) {
  // White space around and inside the array is allowed, and an empty string is a valid element.
  auto texts = parse_string_list_json(bytes(R"( ["<p>a</p>", ""] )"));
  ASSERT_TRUE(texts.has_value()) << texts.error().message;
  EXPECT_EQ(*texts, (std::vector<std::string>{"<p>a</p>", ""}));
  EXPECT_TRUE(parse_string_list_json(bytes("[]")).has_value());
  // One wrong element spoils the whole list, as does text after the closing bracket. Empty input
  // is an error, unlike the empty array above.
  for (std::string_view bad : {R"(["a",1])", R"({"a":"b"})", R"("a")", R"(["a"] x)", "", "[null]"}) {
    EXPECT_FALSE(parse_string_list_json(bytes(bad)).has_value()) << bad;
  }
}

struct PrefsCase {
  const char* name;
  std::string_view file;
  bool flag;  // what the file stands for
};

class DesktopPrefsFile : public ::testing::TestWithParam<PrefsCase> {};

TEST_P(DesktopPrefsFile, GivesTheFlagOrFalse) {
  // There is no error to look at here: a damaged file and a flag that is off give the same answer.
  EXPECT_EQ(show_video_previews_from_prefs(bytes(GetParam().file)), GetParam().flag);
}

// A bad file gives false even if it says true somewhere: with text after the object, with the
// member repeated, or with two elements in the array form. Trailing white space and unknown
// members do no harm. The record may be an array of one element, but a bare true is no record.
INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopPrefsFile,
    ::testing::Values(PrefsCase{"empty_file", "", false}, PrefsCase{"empty_object", "{}", false},
                      PrefsCase{"null_member", R"({"showVideoPreviews":null})", false},
                      PrefsCase{"string_member", R"({"showVideoPreviews":"true"})", false},
                      PrefsCase{"text_after", R"({"showVideoPreviews":true} x)", false},
                      PrefsCase{"true_with_more", R"({"a":[1],"showVideoPreviews":true,"b":2})", true},
                      PrefsCase{"white_space_after", "{\"showVideoPreviews\":true}\r\n ", true},
                      PrefsCase{"array_true", "[true]", true}, PrefsCase{"array_empty", "[]", false},
                      PrefsCase{"array_two", "[true,true]", false},
                      PrefsCase{"repeated", R"({"showVideoPreviews":true,"showVideoPreviews":true})", false},
                      PrefsCase{"bare_true", "true", false}, PrefsCase{"null", "null", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DesktopPrefs, ReaderErrorsNameTheRecordAndWriterGivesOneMember) {
  auto prefs = parse_desktop_prefs_json(bytes(R"("x")"));
  ASSERT_FALSE(prefs.has_value());
  EXPECT_THAT(prefs.error().message, HasSubstr("expected struct DesktopPrefs"));
  // An empty array reads without error, whereas the legacy payload refuses an array that is too
  // short.
  EXPECT_TRUE(parse_desktop_prefs_json(bytes("[]")).has_value());

  for (bool flag : {true, false}) {
    std::string out;
    write_desktop_prefs_json(DesktopPrefs{flag}, out);
    EXPECT_EQ(out, flag ? R"({"showVideoPreviews":true})" : R"({"showVideoPreviews":false})");
    // Reads the written text back, so writer and parser must agree on the member's name.
    EXPECT_EQ(parse_desktop_prefs_json(bytes(out)), DesktopPrefs{flag});
  }
}

}  // namespace
}  // namespace tarnix::desktop
