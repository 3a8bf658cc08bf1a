#pragma once
// Pictures a save names instead of sending them again. A note body carries
// its pictures as data URLs of up to many megabytes, and the page saves the
// open note as the person types; sending the body whole would carry every
// picture across again at each typing save. So a saved note's "body" may be
// an array of pieces, joined in order: texts, and in place of each large
// picture the vault already holds in that note's own body
//   {"length": n, "sha256": h}
// which stands for the data URL of n bytes in the body of the note with the
// same id that the vault holds (a whole attribute value: between quotation
// marks, starting with "data:") whose SHA-256 is h (64 lower-case hex
// digits). Joined, the pieces are the body the page would have sent whole:
// that is what is sanitized and stored, byte for byte. A picture that is not
// there (the vault's note changed since the page last saved it, by a sync)
// leaves its save out: the page is asked to send that note (or that
// snapshot) again in full. A piece of any other form makes the payload
// invalid.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/json/value.hpp"

namespace tarnix::desktop {

// No body is longer than a vault file may be.
inline constexpr std::uint64_t kMaxNamedBodyBytes = 128ull * 1024 * 1024;

struct PictureName {
  std::uint64_t length = 0;
  std::array<std::uint8_t, 32> sha256{};
};
using BodyPiece = std::variant<std::string, PictureName>;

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

}  // namespace tarnix::desktop
