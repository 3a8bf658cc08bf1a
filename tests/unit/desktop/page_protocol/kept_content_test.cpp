// How a name of kept content (a picture of a body, a version of a history)
// is read from a save and looked up in what the vault holds for its note.
#include "desktop/page_protocol/kept_content.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/util/crypto.hpp"

namespace tarnix::desktop {
namespace {

// The hash takes unsigned bytes, hence the cast. The length is passed along, so the text need not
// end in a zero byte.
std::array<std::uint8_t, 32> digest_of(std::string_view text) {
  return crypto::sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::string hex_of(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Two digits a byte, high half first: 0xA5 gives "a5", and the 32 bytes of a digest give 64
  // lower-case digits.
  for (std::uint8_t b : digest_of(text)) out += {kHex[b >> 4], kHex[b & 15]};
  return out;
}

// A picture is named by its length and digest together, with no place, so finding it cannot depend
// on where it stands in the body.
ContentName picture(std::string_view url) {
  return ContentName{DigestKey{url.size(), digest_of(url)}, {}};
}

// A version's name carries no body. The place says where the sender last saw it and is a hint to
// the lookup, not part of the key.
ContentName version(std::string title, std::int64_t date, std::optional<std::string> device,
                    std::optional<std::size_t> place) {
  return ContentName{VersionKey(std::move(title), date, std::move(device)), place};
}

HeldContent held_version(std::string_view title, std::string_view body, std::int64_t date,
                         std::optional<std::string_view> device) {
  return HeldContent{title, body, date, device};
}

// A picture's data URL goes where a version has its body; title, date and device hold nothing of
// use for it.
HeldContent held_picture(std::string_view url) {
  return HeldContent{{}, url, 0, std::nullopt};
}

// A and B are both 322 characters long (22 of prefix, 300 of data), so their digests alone tell
// them apart. The short one has 321 and differs from A in length as well.
const std::string kUrlA = "data:image/png;base64," + std::string(300, 'A');
const std::string kUrlB = "data:image/png;base64," + std::string(300, 'B');
const std::string kUrlShort = "data:image/png;base64," + std::string(299, 'A');

// The found member is the expected index into held, or none when the name must match nothing.
struct MatchCase {
  const char* name;
  std::vector<HeldContent> held;
  ContentName name_sent;
  std::optional<std::size_t> found;
};

TEST(KeptContent, ANameFindsOnlyTheContentItStandsFor) {
  const HeldContent note = held_version("Trip", "<p>third</p>", 300, "Laptop");
  const HeldContent second = held_version("Trip", "<p>second</p>", 200, "Laptop");
  const HeldContent first = held_version("Trip draft", "<p>first</p>", 100, std::nullopt);
  const HeldContent other_first = held_version("Trip draft", "<p>another first</p>", 100, std::nullopt);
  // The place is tried against the key, not trusted alone: with the history reordered, place 1
  // holds the draft, and the version is found at 2. Place 9 is past the end, yet the single match
  // at 2 is still found. When two entries fit the key and neither is at the place, the bodies
  // decide: different bodies give no match, as either could be meant, while equal bodies give the
  // first, index 1. A device missing from the name does not stand for any device.
  const std::vector<MatchCase> cases = {
      {"a version at its place", {note, second, first}, version("Trip", 200, "Laptop", 1), 1},
      {"the note's own text", {note, second, first}, version("Trip", 300, "Laptop", 0), 0},
      {"a version moved since", {note, first, second}, version("Trip", 200, "Laptop", 1), 2},
      {"a place past the history", {note, second, first}, version("Trip draft", 100, std::nullopt, 9), 2},
      {"a version gone", {note, first}, version("Trip", 200, "Laptop", 1), std::nullopt},
      {"a version of another device", {note, second}, version("Trip", 200, "Desk", 1), std::nullopt},
      {"a version named without its device",
       {note, second},
       version("Trip", 200, std::nullopt, 1),
       std::nullopt},
      {"two contents match, neither at its place",
       {note, first, other_first},
       version("Trip draft", 100, std::nullopt, 5),
       std::nullopt},
      {"the same content held twice", {note, first, first}, version("Trip draft", 100, std::nullopt, 5), 1},
      {"a picture", {held_picture(kUrlB), held_picture(kUrlA)}, picture(kUrlA), 1},
      {"a picture held twice", {held_picture(kUrlA), held_picture(kUrlA)}, picture(kUrlA), 0},
      {"another picture of the same length", {held_picture(kUrlB)}, picture(kUrlA), std::nullopt},
      {"a picture of another length", {held_picture(kUrlShort)}, picture(kUrlA), std::nullopt},
      {"nothing held", {}, picture(kUrlA), std::nullopt},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so no lookup can depend on an earlier one.
    KeptContent held(c.held);
    const ContentMatch match = held.find(c.name_sent);
    // After this both are set or both are empty, which is what lets the expected index be
    // dereferenced below.
    ASSERT_EQ(match.has_value(), c.found.has_value());
    if (match) {
      EXPECT_EQ(match->index, *c.found);
    }
  }
}

TEST(KeptContent, ANotesCandidatesAreItsOwnTextItsVersionsAndTheDataUrlsOfItsBody) {
  Note stored;
  stored.title = "Trip";
  // The body mixes values that count with ones that do not: two full URLs, the bare word in link
  // text, an alt value that is just the prefix, and a last src whose quote never closes.
  stored.body = "<p>x</p><img src=\"" + kUrlA + "\"><a href=\"x\">data:</a><img alt=\"data:\" src=\"" +
                kUrlB + "\"><img src=\"data:open";
  stored.updated = 300;
  stored.history = std::vector{NoteVersion{"Trip", "<p>second</p>", 200, "Laptop"}};
  // The note's own text takes index 0 with its updated time as the date, and the history follows
  // from index 1.
  KeptContent versions = KeptContent::versions_of(stored);
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0].body, stored.body);
  EXPECT_EQ(versions[0].date, 300);
  EXPECT_EQ(versions[1].title, "Trip");
  EXPECT_EQ(versions[1].device, std::optional<std::string_view>("Laptop"));
  // Whole attribute values only: "data:" in text or an unclosed value is none.
  KeptContent pictures = KeptContent::pictures_of(stored.body);
  ASSERT_EQ(pictures.size(), 3u);
  EXPECT_EQ(pictures[0].body, kUrlA);
  // The name of the attribute plays no part, so the alt value is listed too, in body order between
  // the two pictures.
  EXPECT_EQ(pictures[1].body, "data:");
  EXPECT_EQ(pictures[2].body, kUrlB);
}

json::Value parsed(std::string_view text) {
  auto value = json::parse_value(text);
  EXPECT_TRUE(value) << text;
  // The null value lets the test go on after a failed parse has been reported.
  return value ? std::move(*value) : json::Value();
}

// A version's name in a history: found by its form, refused when it has "kept"
// and is not of the form (the whole payload is then invalid).
TEST(KeptContent, AVersionNameIsReadByItsFormOnly) {
  struct Case {
    const char* name;
    std::string entry;
    std::optional<std::size_t> place;  // none: refused
  };
  // The place is kept plus one, because index 0 is the note itself: kept 0 gives 1, kept 2 gives
  // 3, and kept -1 gives 0. Anything lower is refused. A date may be negative but must be a whole
  // number. The device may be left out but not be null, and an entry cannot be both a name and a
  // version with a body.
  const Case cases[] = {
      {"a version", R"({"kept":0,"title":"T","date":5})", 1},
      {"with a device", R"({"kept":2,"title":"T","date":5,"device":"D"})", 3},
      {"the note itself", R"({"kept":-1,"title":"T","date":-5})", 0},
      {"below -1", R"({"kept":-2,"title":"T","date":5})", std::nullopt},
      {"a text for kept", R"({"kept":"0","title":"T","date":5})", std::nullopt},
      {"a fraction for kept", R"({"kept":0.5,"title":"T","date":5})", std::nullopt},
      {"no title", R"({"kept":0,"date":5})", std::nullopt},
      {"a number for title", R"({"kept":0,"title":1,"date":5})", std::nullopt},
      {"no date", R"({"kept":0,"title":"T"})", std::nullopt},
      {"a fraction for date", R"({"kept":0,"title":"T","date":5.5})", std::nullopt},
      {"a null device", R"({"kept":0,"title":"T","date":5,"device":null})", std::nullopt},
      {"a body as well", R"({"kept":0,"title":"T","date":5,"body":"<p>x</p>"})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tested entry stands second, after a version sent whole. Its position in the sent history
    // is therefore 1 in each accepted case, while its place in the held contents varies with kept.
    const json::Value payload =
        parsed(R"({"note":{"id":"p","history":[{"title":"W","body":"","date":1},)" + c.entry + "]}}");
    auto taken = take_kept_versions(payload);
    ASSERT_EQ(taken.has_value(), c.place.has_value());
    if (!taken) continue;
    // There are two levels here: the outer result says whether the payload was valid, the inner
    // one whether it held any names.
    ASSERT_TRUE(*taken);
    ASSERT_EQ((*taken)->notes.size(), 1u);
    const auto& marks = (*taken)->notes[0].second;
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].position, 1u);
    EXPECT_EQ(marks[0].name.place, c.place);
    EXPECT_EQ(std::get<VersionKey>(marks[0].name.key).title, "T");
  }
  // Without "kept" an entry is a version sent whole, and nothing is copied.
  auto plain =
      take_kept_versions(parsed(R"({"notes":[{"id":"p","history":[{"title":"W","body":"","date":1}]}]})"));
  ASSERT_TRUE(plain);
  // A valid payload without names: the outer result is set and the inner one is empty.
  EXPECT_FALSE(*plain);
}

// A picture's name in a body: the same lookup as a version's, its own form.
TEST(KeptContent, APicturesNameIsJoinedFromTheStoredBody) {
  const std::string stored = "<p>old</p><img src=\"" + kUrlA + "\"><img src=\"" + kUrlB + "\">";
  // The body comes as an array of pieces, plain text and picture names in turn. The name here
  // gives the length and hex digest of picture B, which is the second one in the stored body.
  auto taken = take_kept_pictures(parsed(R"({"note":{"id":"p","body":["<p>new</p><img src=\"",)"
                                         R"({"length":)" +
                                         std::to_string(kUrlB.size()) + R"(,"sha256":")" + hex_of(kUrlB) +
                                         R"("},"\">"]}})"));
  ASSERT_TRUE(taken && *taken);
  const auto& pieces = (*taken)->bodies.at(0).pieces;
  // Of the stored body just the named picture is used; its old paragraph and picture A do not come
  // back.
  EXPECT_EQ(join_kept_pictures(pieces, stored), "<p>new</p><img src=\"" + kUrlB + "\">");
  // Picture A has the length asked for but another digest. One name that cannot be resolved makes
  // the whole join fail, so no body with a gap is produced.
  EXPECT_EQ(join_kept_pictures(pieces, "<img src=\"" + kUrlA + "\">"), std::nullopt);
  // A length without a digest is no name, and the payload is refused as a whole.
  EXPECT_FALSE(take_kept_pictures(parsed(R"({"note":{"id":"p","body":[{"length":300}]}})")));
}

}  // namespace
}  // namespace tarnix::desktop
