/*
 * Checks how notes and their older versions are read from JSON and written back, along two paths
 * that must agree. One path goes straight between text and note; the other goes through an
 * in-memory JSON value, which sorts members and knows no positions. Golden tables fix the written
 * form and the exact error messages, and further tests cover lists, equality and the debug text. A
 * final test sends randomly built notes through both paths and expects each one back unchanged.
 */
#include "core/records/note.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "core/json/reader.hpp"
#include "core/json/record_reader.hpp"
#include "core/json/writer.hpp"

namespace tarnix {
namespace {

// The direct writer: members come out in the note's own order, starting with id and title, and
// absent optional members are skipped.
std::string write(const Note& note) {
  std::string out;
  write_note_json(note, out);
  return out;
}

// Writes a value with sorted members. With the flag set to true, slashes come out escaped, as the
// expected "a\/b" below shows; the direct writer leaves them alone.
std::string canonical(const json::Value& v) {
  std::string out;
  json::write_canonical_json(v, true, out);
  return out;
}

// Parses into a value first and reads the note from that, using the same read_note callback as the
// round trip. A syntax error from the first step is passed on unchanged.
std::expected<Note, json::ReadError> from_value(std::string_view text) {
  auto v = json::parse_value(text);
  if (!v) return std::unexpected(v.error());
  return json::read_value<Note>(*v, &read_note);
}

TEST(Note, GoldenWrites) {
  struct Case {
    const char* input;
    const char* written;
  };
  // Null counts as absent for optional members, but an empty id or an empty history is kept and
  // written. Unknown names are skipped and case matters, so "Title" does not clash with "title".
  // The array form follows the written member order and may stop after updated, since the last
  // three elements are optional. A video can be any JSON value; objects in it come out with sorted
  // members.
  const Case cases[] = {
      {R"({"updated":2,"created":1,"body":"b","title":"t"})",
       R"({"title":"t","body":"b","created":1,"updated":2})"},
      {R"({"id":"n1","title":"T","body":"B","created":1,"updated":2})",
       R"({"id":"n1","title":"T","body":"B","created":1,"updated":2})"},
      {R"({"id":null,"device":null,"history":null,"video":null,"title":"t","body":"b","created":1,"updated":2})",
       R"({"title":"t","body":"b","created":1,"updated":2})"},
      {R"({"id":"","title":"t","body":"b","created":1,"updated":2,"history":[]})",
       R"({"id":"","title":"t","body":"b","created":1,"updated":2,"history":[]})"},
      {R"({"title":"t","body":"b","created":-5,"updated":-9223372036854775808})",
       R"({"title":"t","body":"b","created":-5,"updated":-9223372036854775808})"},
      {R"({"title":"t","body":"b","created":1,"updated":2,"zzz":{"x":[1,2]},"Title":"skip"})",
       R"({"title":"t","body":"b","created":1,"updated":2})"},
      {R"({"title":"t","body":"b","created":1,"updated":2,"video":{"name":"v.mp4","id":"m1","size":1.5}})",
       R"({"title":"t","body":"b","created":1,"updated":2,"video":{"id":"m1","name":"v.mp4","size":1.5}})"},
      {R"({"video":7,"device":"pc","history":[{"device":"d","date":3,"body":"<p>/</p>","title":"old"},)"
       R"(["t2","b2",4]],"updated":2,"created":1,"body":"b","title":"t"})",
       R"({"title":"t","body":"b","created":1,"updated":2,"device":"pc","history":[{"title":"old","body":"<p>/</p>",)"
       R"("date":3,"device":"d"},{"title":"t2","body":"b2","date":4}],"video":7})"},
      {R"(["x","t","b",1,2])", R"({"id":"x","title":"t","body":"b","created":1,"updated":2})"},
      {R"([null,"t","b",1,2,null,null,null])", R"({"title":"t","body":"b","created":1,"updated":2})"},
      {R"({"title":"line\nbreak \"q\" \u0001","body":"\u00e9","created":1,"updated":2})",
       "{\"title\":\"line\\nbreak \\\"q\\\" \\u0001\",\"body\":\"\xc3\xa9\",\"created\":1,\"updated\":2}"},
  };
  for (const Case& c : cases) {
    auto note = read_note_json(c.input);
    ASSERT_TRUE(note) << c.input << ": " << note.error().message;
    EXPECT_EQ(write(*note), c.written);
    auto again = from_value(c.input);
    ASSERT_TRUE(again) << c.input;
    // Both reading paths must give the same note for the same input, whatever member order or
    // array form it uses.
    EXPECT_EQ(*again, *note);
  }
}

TEST(Note, ValuePathListsMembersByName) {
  Note note;
  note.id = "n1";
  note.title = "T";
  note.body = "a/b";
  note.created = 1;
  note.updated = 2;
  note.device = "d";
  note.history = std::vector<NoteVersion>{{"vt", "vb", 3, std::nullopt}};
  note.video = *json::parse_value(R"({"name":"n","id":"i"})");
  EXPECT_EQ(canonical(note_to_value(note)),
            R"({"body":"a\/b","created":1,"device":"d","history":[{"body":"vb","date":3,"title":"vt"}],)"
            R"("id":"n1","title":"T","updated":2,"video":{"id":"i","name":"n"}})");
  Note bare;
  // A default note still writes its four required members with empty or zero values; only the
  // optional ones disappear.
  EXPECT_EQ(canonical(note_to_value(bare)), R"({"body":"","created":0,"title":"","updated":0})");
  EXPECT_EQ(canonical(note_version_to_value({"t", "b", -1, "dev"})),
            R"({"body":"b","date":-1,"device":"dev","title":"t"})");
}

TEST(Note, ReadErrors) {
  struct Case {
    const char* input;
    const char* message;
  };
  // Columns count from 1 and point at the start of the offending value, so a bad "created" after
  // title and body is reported at 35. A repeated member is also reported at its second value, even
  // if the first was null. Missing members are reported at the start of the object, and the first
  // one in the order title, body, created, updated wins. For arrays the length is the index of the
  // first required element not found: an empty note array gives 1, because the id at index 0 may
  // be absent.
  const Case cases[] = {
      {R"({"title":"t","body":"b","created":1.0,"updated":2})",
       "invalid type: floating point `1.0`, expected i64 at line 1 column 35"},
      {R"({"title":"t","body":"b","created":1e3,"updated":2})",
       "invalid type: floating point `1000.0`, expected i64 at line 1 column 35"},
      {R"({"title":"t","body":"b","created":"1","updated":2})",
       "invalid type: string \"1\", expected i64 at line 1 column 35"},
      {R"({"title":"t","body":"b","created":1,"updated":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 47"},
      {R"({"title":"t","title":"t","body":"b","created":1,"updated":2})",
       "duplicate field `title` at line 1 column 22"},
      {R"({"video":null,"video":null,"title":"t","body":"b","created":1,"updated":2})",
       "duplicate field `video` at line 1 column 23"},
      {R"({"body":"b","created":1})", "missing field `title` at line 1 column 1"},
      {R"({"title":"t","updated":1})", "missing field `body` at line 1 column 1"},
      {R"({"title":"t","body":"b","updated":1})", "missing field `created` at line 1 column 1"},
      {R"({"title":"t","body":"b","created":1})", "missing field `updated` at line 1 column 1"},
      {R"({"title":null,"body":"b","created":1,"updated":2})",
       "invalid type: null, expected a string at line 1 column 10"},
      {R"({"title":"t","body":"b","created":1,"updated":2,"history":{}})",
       "invalid type: map, expected a sequence at line 1 column 59"},
      {R"({"title":"t","body":"b","created":1,"updated":2,"history":[[]]})",
       "invalid length 0, expected struct NoteVersion with 4 elements at line 1 column 60"},
      {"[]", "invalid length 1, expected struct Note with 8 elements at line 1 column 1"},
      {R"(["x","t","b",1])", "invalid length 4, expected struct Note with 8 elements at line 1 column 1"},
      {R"(["x","t","b",1,2,null,null,null,null])", "trailing characters at line 1 column 33"},
      {R"("note")", "invalid type: string \"note\", expected struct Note at line 1 column 1"},
      {"null", "invalid type: null, expected struct Note at line 1 column 1"},
      {R"({"title":"t","body":"b","created":1,"updated":2} x)", "trailing characters at line 1 column 50"},
  };
  for (const Case& c : cases) {
    auto note = read_note_json(c.input);
    ASSERT_FALSE(note) << c.input;
    EXPECT_EQ(note.error().message, c.message);
  }
  // In-memory values: no positions, over-long arrays say so, repeats cannot be seen.
  EXPECT_EQ(from_value(R"(["x","t","b",1,2,null,null,null,null])").error().message,
            "invalid length 9, expected fewer elements in array");
  EXPECT_EQ(from_value("[]").error().message, "invalid length 1, expected struct Note with 8 elements");
  // Parsing into a value keeps the last of two equal names, so the note gets "b" where direct
  // reading would report a duplicate.
  EXPECT_EQ(from_value(R"({"title":"a","title":"b","body":"","created":1,"updated":2})")->title, "b");
}

TEST(Note, VersionArrayForm) {
  auto three = read_note_version_json(R"(["t","b",3])");
  ASSERT_TRUE(three);
  // The device is the one optional element, so three are enough. Two elements or five are refused.
  EXPECT_EQ(*three, (NoteVersion{"t", "b", 3, std::nullopt}));
  EXPECT_EQ(read_note_version_json(R"(["t","b"])").error().message,
            "invalid length 2, expected struct NoteVersion with 4 elements at line 1 column 1");
  EXPECT_EQ(read_note_version_json("[]").error().message,
            "invalid length 0, expected struct NoteVersion with 4 elements at line 1 column 1");
  EXPECT_FALSE(read_note_version_json(R"(["t","b",3,"d",1])"));
  EXPECT_EQ(read_note_version_json("5").error().message,
            "invalid type: integer `5`, expected struct NoteVersion at line 1 column 1");
  std::string out;
  write_note_version_json({"t", "b", 3, "d"}, out);
  EXPECT_EQ(out, R"({"title":"t","body":"b","date":3,"device":"d"})");
}

TEST(Note, OptionalNoteAndLists) {
  auto doc = json::parse_raw(" null ");
  ASSERT_TRUE(doc);
  auto none = read_optional_note(doc->root());
  // There are two layers here: the read itself succeeds, and the optional inside it is empty
  // because the input was null.
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  // Objects and arrays may be mixed in one list. The second note is in array form, so its first
  // element becomes the id.
  auto list_doc = json::parse_raw(R"([{"title":"a","body":"","created":1,"updated":1},["b","t","",2,2]])");
  ASSERT_TRUE(list_doc);
  auto list = read_note_list(list_doc->root());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].id, "b");

  auto bad_doc = json::parse_raw(R"([{"title":"a","body":"","created":1,"updated":1},{}])");
  // One unreadable element makes the whole list fail; there is no partial result.
  EXPECT_FALSE(read_note_list(bad_doc->root()));
  auto obj_doc = json::parse_raw("{}");
  EXPECT_FALSE(read_note_list(obj_doc->root()));
  auto versions_doc = json::parse_raw(R"([["t","b",1],{"title":"u","body":"c","date":2}])");
  EXPECT_EQ(read_note_version_list(versions_doc->root())->size(), 2u);
}

TEST(Note, Equality) {
  Note a;
  a.title = "t";
  a.history = std::vector<NoteVersion>{{"1", "b", 1, {}}, {"2", "b", 2, {}}};
  Note b = a;
  EXPECT_EQ(a, b);
  std::swap((*b.history)[0], (*b.history)[1]);
  EXPECT_NE(a, b);  // history order matters
  b = a;
  b.id = "";
  EXPECT_NE(a, b);  // absent differs from empty
  b = a;
  b.history = std::vector<NoteVersion>{};
  EXPECT_NE(Note{}, b);
  b = a;
  a.video = json::Value(1);
  b.video = json::Value(1.0);
  EXPECT_NE(a, b);  // numbers keep their kind
  // Whether a whole number was stored as signed or unsigned makes no difference, while 1 and 1.0
  // are different values.
  b.video = json::Value(std::uint64_t{1});
  EXPECT_EQ(a, b);

  // The third pair differs and the first two match, so a count of 2 reports equality and a count
  // of 3 does not. The count limits how far the comparison goes.
  const std::vector<Note> x{a, a, b};
  std::vector<Note> y{a, a, Note{}};
  EXPECT_TRUE(note_slices_equal(x, y, 2));
  EXPECT_FALSE(note_slices_equal(x, y, 3));
  const std::vector<NoteVersion> v1{{"t", "b", 1, "d"}}, v2{{"t", "b", 1, std::nullopt}};
  EXPECT_FALSE(note_version_slices_equal(v1, v2, 1));
  // With a count of zero nothing is compared, so even differing lists are equal.
  EXPECT_TRUE(note_version_slices_equal(v1, v2, 0));
}

TEST(Note, DebugText) {
  Note note;
  note.id = "n1";
  note.title = "T";
  note.body = "<p>full body</p>";
  note.created = 1;
  note.updated = 2;
  note.history = std::vector<NoteVersion>{{"o", "b", 0, "dev"}};
  // The text shows the body in full, so debug output of a note contains its content. Optional
  // members appear as Some or None, and a video appears as JSON with sorted members.
  EXPECT_EQ(
      debug_note(note),
      R"(Note { id: Some("n1"), title: "T", body: "<p>full body</p>", created: 1, updated: 2, device: None, )"
      R"(history: Some([NoteVersion { title: "o", body: "b", date: 0, device: Some("dev") }]), video: None })");
  note.video = *json::parse_value(R"({"b":1,"a":2})");
  note.history.reset();
  EXPECT_NE(debug_note(note).find(R"(history: None, video: Some({"a":2,"b":1}) })"), std::string::npos);
}

// Generated notes survive write -> read on both writer paths.
TEST(Note, RoundTripProperty) {
  // The fixed seed lets a failing round be run again with the same notes.
  std::mt19937_64 rng(2024);
  // The length counts pieces, not bytes, and n may be zero. Multi-byte characters are added whole,
  // so the result stays valid UTF-8. The NUL piece needs the count constructor, because a plain
  // literal would end at the NUL and give an empty string.
  auto text = [&](std::size_t max_len) {
    static const std::string pieces[] = {"a",
                                         "Z",
                                         "/",
                                         "\"",
                                         "\\",
                                         "\n",
                                         "\t",
                                         std::string(1, '\0'),
                                         "\x1f",
                                         "\x7f",
                                         "\xc3\xa9",
                                         "\xe2\x80\xa8",
                                         "\xf0\x9f\x98\x80",
                                         "<p>",
                                         " "};
    std::string s;
    const std::size_t n = rng() % (max_len + 1);
    for (std::size_t i = 0; i < n; ++i) s += pieces[rng() % std::size(pieces)];
    return s;
  };
  // Half of the draws return one of the two extreme values, which random bits would almost never
  // hit. The branches must share one type for the return type to be deduced, hence the cast.
  auto i64 = [&] {
    switch (rng() % 4) {
      case 0:
        return std::numeric_limits<std::int64_t>::min();
      case 1:
        return std::numeric_limits<std::int64_t>::max();
      default:
        return static_cast<std::int64_t>(rng());
    }
  };
  // Has to be a std::function with a named type because it calls itself. Below depth 2 only cases
  // 0 to 5 can be drawn, so containers stop there and the recursion ends.
  std::function<json::Value(int)> any = [&](int depth) -> json::Value {
    switch (rng() % (depth > 2 ? 6 : 8)) {
      case 0:
        return json::Value();
      case 1:
        return json::Value(rng() % 2 == 0);
      case 2:
        return json::Value(static_cast<std::uint64_t>(rng()));
      case 3:
        // The shift leaves a value from 0 to 2^63-1. Negating it and subtracting 1 gives -1 down
        // to the smallest 64-bit integer, without overflow on the way.
        return json::Value(-static_cast<std::int64_t>(rng() >> 1) - 1);
      case 4: {
        double d;
        // Takes arbitrary bit patterns as doubles, so very small and very large numbers occur too.
        // Infinities and NaN are drawn again because JSON cannot express them.
        do {
          const std::uint64_t bits = rng();
          std::memcpy(&d, &bits, sizeof d);
        } while (!std::isfinite(d));
        return json::Value(d);
      }
      case 5:
        return json::Value(text(6));
      case 6: {
        json::Array a;
        for (std::size_t i = rng() % 4; i > 0; --i) a.push_back(any(depth + 1));
        return json::Value(std::move(a));
      }
      default: {
        json::Object o;
        // Two draws may produce the same name; the later value then replaces the earlier, so the
        // object can end up with fewer members than were drawn.
        for (std::size_t i = rng() % 4; i > 0; --i) o.insert_or_assign(text(3), any(depth + 1));
        return json::Value(std::move(o));
      }
    }
  };
  for (int round = 0; round < 300; ++round) {
    Note note;
    if (rng() % 2) note.id = text(4);
    note.title = text(8);
    note.body = text(40);
    note.created = i64();
    note.updated = i64();
    if (rng() % 2) note.device = text(3);
    if (rng() % 2) {
      // Makes the history present before any version is added. When the loop runs zero times, the
      // note has an empty history, which must not come back as an absent one.
      note.history.emplace();
      for (std::size_t i = rng() % 3; i > 0; --i) {
        NoteVersion v{text(5), text(20), i64(), std::nullopt};
        if (rng() % 2) v.device = text(3);
        note.history->push_back(std::move(v));
      }
    }
    // A null video reads as absent, so a present video is never null.
    if (rng() % 2) {
      do {
        note.video = any(0);
      } while (note.video->is_null());
    }

    const std::string compact = write(note);
    auto from_text = read_note_json(compact);
    ASSERT_TRUE(from_text) << compact << ": " << from_text.error().message;
    // The direct path: the written text must read back as an equal note, extreme integers and
    // control characters included.
    ASSERT_EQ(*from_text, note) << compact;

    const json::Value value = note_to_value(note);
    // Within this loop the local name hides the helper from_value. No text is involved here, so a
    // mismatch points at the conversion to or from the value.
    auto from_value = json::read_value<Note>(value, &read_note);
    ASSERT_TRUE(from_value);
    ASSERT_EQ(*from_value, note);
    // Reads the sorted form with the direct reader, which also proves that member order and
    // escaped slashes do not affect the result.
    auto from_canonical = read_note_json(canonical(value));
    ASSERT_TRUE(from_canonical);
    ASSERT_EQ(*from_canonical, note);
  }
}

}  // namespace
}  // namespace tarnix
