#pragma once
// Base64 as the stored documents use it. Written here rather than taken from
// a library because the accepted forms are stricter than common decoders:
// canonical padding, zero trailing bits, and an exact set of ignored white
// space characters.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/large_bytes.hpp"

namespace tarnix::json {

using Bytes = std::vector<std::uint8_t>;

// Standard alphabet (A-Z a-z 0-9 + /), padded with '=' to a multiple of 4.
std::string encode_base64(std::span<const std::uint8_t> bytes);
void append_base64(std::string& out, std::span<const std::uint8_t> bytes);

// The padded standard base64 text of the bytes with every '/' written as
// "\/": the body of the JSON string a canonical writer with "/" escaping
// would write for the text. Fast; for the large vault payloads.
void append_base64_escaping_slash(std::string& out, std::span<const std::uint8_t> bytes);
// The reverse, for the body of such a JSON string as it stands in the file:
// the bytes when the text, with each "\/" read as '/', is canonical padded
// standard base64 (see decode_base64_strict); none for anything else (another
// escape or character, white space, a fault of the padding or of the last
// character). Callers that need the fault's description take the slow road.
std::optional<Bytes> decode_base64_escaping_slash(std::string_view text);

// The same decoding for a string body that arrives in parts (a large file
// read a bit at a time): accepts exactly what decode_base64_escaping_slash
// accepts, wherever the parts are cut, and appends the bytes to `out`
// (reserve it first).
class EscapedBase64Decoder {
 public:
  explicit EscapedBase64Decoder(Bytes& out) noexcept : out_(&out), append_(&append_to<Bytes>) {}
  // A whole vault payload.
  explicit EscapedBase64Decoder(LargeBytes& out) noexcept : out_(&out), append_(&append_to<LargeBytes>) {}
  // False once the text can no longer be accepted, whatever follows.
  bool feed(std::string_view part);
  // True when the text fed so far is the whole body; then the last group is
  // in `out` too.
  bool finish();

 private:
  static constexpr std::size_t kStage = 4096;
  bool flush();
  template <class Out>
  static void append_to(void* out, const std::uint8_t* begin, const std::uint8_t* end) {
    auto& bytes = *static_cast<Out*>(out);
    bytes.insert(bytes.end(), begin, end);
  }

  void* out_;
  void (*append_)(void* out, const std::uint8_t* begin, const std::uint8_t* end);
  std::array<char, kStage> stage_{};
  std::size_t held_ = 0;
  std::size_t pad_ = 0;  // '=' seen: only '=' may follow, two at most
  bool escape_ = false;  // a '\' whose '/' has not come yet
  bool failed_ = false;
};

// Canonical padded standard base64, nothing else: only alphabet characters and
// trailing '=' exactly as the last group needs, unused low bits of the last
// character zero. The error is a description of the fault:
//   "invalid character `-` at offset 4"
//   "invalid input length"           (a lone character in the last group)
//   "invalid padding"                (missing, extra or misplaced '=' count)
//   "invalid last character `R` at offset 2"   (non-zero unused bits)
// Offsets count bytes of the decoded text, from 0.
std::expected<Bytes, std::string> decode_base64_strict(std::string_view text);

// As strict, after removing every tab, LF, FF, CR and space (only these: a
// vertical tab or a no-break space is an invalid character). Offsets in the
// fault description count bytes of the text after that removal.
std::expected<Bytes, std::string> decode_base64_lenient(std::string_view text);

// URL-safe alphabet ('-' and '_' in place of '+' and '/').
std::string encode_base64url(std::span<const std::uint8_t> bytes, bool pad);
// Accepts the URL-safe alphabet; `require_padding` selects canonical padded
// input, otherwise padding must be absent. No white space is accepted.
std::expected<Bytes, std::string> decode_base64url(std::string_view text, bool require_padding);

}  // namespace tarnix::json
