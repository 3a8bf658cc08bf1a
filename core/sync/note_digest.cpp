#include "core/sync/note_digest.hpp"

#include <algorithm>

#include "core/json/writer.hpp"
#include "core/sync/object_id.hpp"
#include "core/util/crypto.hpp"
#include "core/util/hex.hpp"
#include "core/util/text_bytes.hpp"
#include "core/vault/canonical_json.hpp"
#include "core/vault/unicode_text.hpp"

namespace tarnix {
namespace {

// Writes canonical JSON straight into SHA-256 through a small buffer, so a
// note of any length is hashed without copying it or building its text whole.
// The buffer is reserved once (it never grows) and zeroed at the end, as it
// holds note text.
class DigestWriter {
 public:
  DigestWriter() { buffer_.reserve(kBufferSize); }
  ~DigestWriter() { secure_zero(buffer_.data(), used_); }
  DigestWriter(const DigestWriter&) = delete;
  DigestWriter& operator=(const DigestWriter&) = delete;

  // Text that needs no escaping: punctuation and member names.
  DigestWriter& raw(std::string_view text) {
    buffer_.append(text);
    return *this;
  }
  // A quoted string, escaped with "/" as "\/", a piece at a time.
  DigestWriter& string(std::string_view text) {
    buffer_.push_back('"');
    while (!text.empty()) {
      const std::string_view piece = text.substr(0, kPiece);
      json::append_json_escaped(buffer_, piece, /*escape_slash=*/true);
      text.remove_prefix(piece.size());
      flush_if_full();
    }
    buffer_.push_back('"');
    return *this;
  }
  DigestWriter& i64(std::int64_t value) {
    json::append_i64(buffer_, value);
    return *this;
  }
  DigestWriter& value(const json::Value& value) {
    json::write_canonical_json(value, /*escape_slash=*/true, buffer_);
    flush_if_full();
    return *this;
  }
  std::string finish() {
    used_ = std::max(used_, buffer_.size());
    hash_.update(text_bytes(buffer_));
    return to_hex(hash_.finish());
  }

 private:
  // An escaped byte takes at most 6, so a piece escaped onto a buffer below
  // kPiece stays within the reserve.
  static constexpr std::size_t kPiece = 8 << 10;
  static constexpr std::size_t kBufferSize = 8 * kPiece;

  void flush_if_full() {
    if (buffer_.size() < kPiece) return;
    used_ = std::max(used_, buffer_.size());
    hash_.update(text_bytes(buffer_));
    buffer_.clear();
  }

  std::string buffer_;
  std::size_t used_ = 0;  // the most the buffer has held
  crypto::Sha256 hash_;
};

// The device member as normalisation leaves it: trimmed, left out when empty.
void write_device(DigestWriter& out, const std::optional<std::string>& device) {
  if (!device) return;
  const std::string_view trimmed = unicode::trim_white_space(*device);
  if (!trimmed.empty()) out.raw(",\"device\":").string(trimmed);
}

// The members in the byte order of their names, as the canonical form sorts them.
void write_version(DigestWriter& out, const NoteVersion& version) {
  out.raw("{\"body\":").string(version.body).raw(",\"date\":").i64(version.date);
  write_device(out, version.device);
  out.raw(",\"title\":").string(version.title).raw("}");
}

}  // namespace

std::optional<std::string> trimmed_device(const std::optional<std::string>& device) {
  if (!device) return std::nullopt;
  const std::string_view trimmed = unicode::trim_white_space(*device);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Note normalize_note_for_sync(const Note& note) {
  Note out = note;
  out.device = trimmed_device(note.device);
  if (out.history) {
    for (NoteVersion& version : *out.history) version.device = trimmed_device(version.device);
  }
  return out;
}

std::string note_canonical_json(const Note& note) {
  return to_canonical_json(note_to_value(note), /*escape_slash=*/true);
}

std::string note_version_canonical_json(const NoteVersion& version) {
  return to_canonical_json(note_version_to_value(version), /*escape_slash=*/true);
}

std::expected<std::string, CoreError> note_sync_digest(const Note& note) {
  // The canonical JSON of normalize_note_for_sync(note) without its id.
  DigestWriter out;
  out.raw("{\"body\":").string(note.body).raw(",\"created\":").i64(note.created);
  write_device(out, note.device);
  if (note.history) {
    out.raw(",\"history\":[");
    bool first = true;
    for (const NoteVersion& version : *note.history) {
      if (!first) out.raw(",");
      first = false;
      write_version(out, version);
    }
    out.raw("]");
  }
  out.raw(",\"title\":").string(note.title).raw(",\"updated\":").i64(note.updated);
  if (note.video) out.raw(",\"video\":").value(*note.video);
  out.raw("}");
  return out.finish();
}

}  // namespace tarnix
