#pragma once
// Content a save names instead of sending it again, and the one way such a
// name is looked up in what the vault holds.
//
// A note body may carry pictures of many megabytes, and every saved version
// of it keeps its own copy; the page saves the open note as the person types,
// so sending the note whole would carry them all across again at each typing
// save. A saved note ("note" of {note, sort}, or an entry of "notes") may
// therefore name two kinds of content the vault holds for the note of the
// same id:
//  - its "body" may be an array of pieces, joined in order: texts, and in
//    place of each large picture
//      {"length": n, "sha256": h}
//    the data URL of n bytes in the stored note's own body (a whole attribute
//    value: between quotation marks, starting with "data:") whose SHA-256 is
//    h (64 lower-case hex digits). Joined, the pieces are the body the page
//    would have sent whole: that is what is sanitized and stored.
//  - an entry of its "history" may be
//      {"kept": i, "title": t, "date": d, "device": v}   ("device" only when the version has one)
//    the version with that title, date and device, which the page last saw
//    as entry i of the stored history, or, with i = -1, as the stored note's
//    own title, body, updated time (as the date) and device. It is stored as
//    the whole version it stands for.
// Both are looked up one way (KeptContent::find): at the place the page last
// saw the content, when the name says one; else anywhere in that stored note.
// Several matches are taken only when they hold the same content (the same
// title, body, date and device), so which one is taken cannot matter; a name
// that finds nothing, or matches different contents, is not there: the vault's
// note changed since the page last saved it (a sync, a restore, an import),
// and the save is left out so the page is asked to send that note (or that
// snapshot) again in full. A name of any other form makes the payload invalid.
// The stored form never changes: only the message from the page names content.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/value.hpp"
#include "core/records/note.hpp"

namespace tarnix::desktop {

// No body is longer than a vault file may be.
inline constexpr std::uint64_t kMaxNamedBodyBytes = 128ull * 1024 * 1024;

// A picture's key: the data URL of `length` bytes whose SHA-256 is `sha256`.
struct DigestKey {
  std::uint64_t length = 0;
  std::array<std::uint8_t, 32> sha256{};
};

// A version's key: its title, date and device. The texts are note text:
// zeroed when released.
struct VersionKey {
  std::string title;
  std::int64_t date = 0;
  std::optional<std::string> device;
  VersionKey() = default;
  VersionKey(std::string title, std::int64_t date, std::optional<std::string> device)
      : title(std::move(title)), date(date), device(std::move(device)) {}
  VersionKey(const VersionKey&) = default;
  VersionKey(VersionKey&&) noexcept = default;
  VersionKey& operator=(const VersionKey&) = default;
  VersionKey& operator=(VersionKey&&) noexcept = default;
  ~VersionKey();
};

// A name of kept content: what it is, and where the page last saw it among
// the candidates of its note (see KeptContent), when it says.
struct ContentName {
  std::variant<DigestKey, VersionKey> key;
  std::optional<std::size_t> place;
};

// One piece of a stored note a name may stand for, borrowed from it: a
// picture's data URL is a body alone; a version (or the note itself) has all.
struct HeldContent {
  std::string_view title;
  std::string_view body;
  std::int64_t date = 0;
  std::optional<std::string_view> device;
};

// What a lookup gives: the candidate found, or none when the name is not there.
struct ContentFound {
  std::size_t index = 0;
};
using ContentMatch = std::optional<ContentFound>;

// The candidates of one stored note, and the one matcher of names against
// them. Each candidate's digest is made at most once, when a name of its
// length first needs it. Borrows the stored note: it must outlive this.
class KeptContent {
 public:
  explicit KeptContent(std::vector<HeldContent> held);
  // The stored note itself (candidate 0) and its history (entry k is k + 1).
  static KeptContent versions_of(const Note& stored);
  // The data URLs of the stored body, in order.
  static KeptContent pictures_of(std::string_view stored_body);

  ContentMatch find(const ContentName& name);
  const HeldContent& operator[](std::size_t index) const { return held_[index]; }
  std::size_t size() const noexcept { return held_.size(); }

 private:
  bool matches(const ContentName& name, std::size_t index);
  std::vector<HeldContent> held_;
  std::vector<std::optional<std::array<std::uint8_t, 32>>> digests_;
};

// ----- Pictures in a body -----

using BodyPiece = std::variant<std::string, ContentName>;

// A note whose body came in pieces: 0 for the single note of {note, sort},
// else the note's position in "notes".
// The texts are note text: zeroed when released.
struct NamedBody {
  std::size_t note = 0;
  std::vector<BodyPiece> pieces;
  NamedBody(std::size_t note, std::vector<BodyPiece> pieces) : note(note), pieces(std::move(pieces)) {}
  NamedBody(NamedBody&&) noexcept = default;
  NamedBody& operator=(NamedBody&&) noexcept = default;
  ~NamedBody();
};

// The payload with each body in pieces replaced by "", so the record readers
// take it, and the pieces by note.
struct KeptPictures {
  json::Value payload;
  std::vector<NamedBody> bodies;
};

// nullopt (and no copy made) when no body is in pieces; an error text when a
// body in pieces is not of the form above or would pass kMaxNamedBodyBytes.
std::expected<std::optional<KeptPictures>, std::string> take_kept_pictures(const json::Value& payload);

// The body the pieces stand for, its pictures taken from `stored_body`;
// nullopt when one is not there.
std::optional<std::string> join_kept_pictures(std::span<const BodyPiece> pieces,
                                              const std::string& stored_body);

// ----- Versions in a history -----

struct KeptMark {
  std::size_t position = 0;  // in the history the page sent
  ContentName name;          // a VersionKey; its place is the stored index + 1
};

// A payload ({note, sort} or {notes, sort}) with its kept entries replaced by
// empty versions, so the record readers take it, and the marks by note (0 for
// the single note of {note, sort}, else the note's position in "notes").
struct KeptPayload {
  json::Value payload;
  std::vector<std::pair<std::size_t, std::vector<KeptMark>>> notes;
};

// nullopt (and no copy made) when the payload names no kept entry; an error
// text when an entry with "kept" is not of the form above.
std::expected<std::optional<KeptPayload>, std::string> take_kept_versions(const json::Value& payload);

// Where each mark's version is in `stored`, or nullopt when one is not there
// or two marks would take one stored version.
struct KeptSource {
  std::ptrdiff_t index = -1;  // in the stored history, -1 for the stored note itself
};
std::optional<std::vector<KeptSource>> find_kept_versions(std::span<const KeptMark> marks,
                                                          const Note* stored);

// Puts the found versions in the note's history at the marks' positions,
// moving them out of `stored` (which the caller replaces or drops next).
void fill_kept_versions(Note& note, std::span<const KeptMark> marks, std::span<const KeptSource> sources,
                        Note& stored);

}  // namespace tarnix::desktop
