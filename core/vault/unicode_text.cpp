#include "core/vault/unicode_text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

#include "core/util/fatal.hpp"

namespace tarnix::unicode {
namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

}  // namespace

// ICU's UTF-8 macros index with 32-bit integers; every decode below works in
// a window of at most 4 bytes (one code point) so that texts of any length
// stay in range.
bool white_space_at(std::string_view text, std::size_t offset, std::size_t& length) {
  const std::string_view window = text.substr(offset, 4);
  const auto* s = reinterpret_cast<const std::uint8_t*>(window.data());
  const auto n = static_cast<std::int32_t>(window.size());
  std::int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(s, i, n, c);
  length = static_cast<std::size_t>(i);
  return c >= 0 && u_isUWhiteSpace(c);
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t length = 0;
  while (begin < text.size() && white_space_at(text, begin, length)) begin += length;
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t window = std::min<std::size_t>(end - begin, 4);
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data() + (end - window));
    auto i = static_cast<std::int32_t>(window);
    UChar32 c = 0;
    U8_PREV(s, 0, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end -= window - static_cast<std::size_t>(i);
  }
  return text.substr(begin, end - begin);
}

namespace {

// ICU takes int32 lengths: longer texts are lower-cased in pieces cut before a
// UTF-8 lead byte. (Only a text far longer than any word is ever cut; its case
// mapping can differ from the whole text's only at a cut.)
constexpr std::size_t kLowerPiece = std::size_t{1} << 24;

void append_lower(UCaseMap* map, std::string_view text, SecureString::Storage& out) {
  const std::size_t base = out.size();
  std::size_t room = text.size() * 2 + 4;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(base + room);
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t written =
        ucasemap_utf8ToLower(map, out.data() + base, static_cast<std::int32_t>(room), text.data(),
                             static_cast<std::int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && written > 0) {
      room = static_cast<std::size_t>(written);
      continue;
    }
    if (U_FAILURE(status) || written < 0) fatal("ICU lower-casing failed");
    out.resize(base + static_cast<std::size_t>(written));
    return;
  }
  fatal("ICU lower-casing failed");
}

}  // namespace

SecureString to_lower(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
  if (U_FAILURE(status)) fatal("ICU case map unavailable");
  SecureString out;
  while (!text.empty()) {
    std::size_t cut = std::min(text.size(), kLowerPiece);
    while (cut < text.size() && cut > kLowerPiece - 4 && U8_IS_TRAIL(static_cast<std::uint8_t>(text[cut])))
      --cut;
    append_lower(map.get(), text.substr(0, cut), out.storage());
    text.remove_prefix(cut);
  }
  return out;
}

}  // namespace tarnix::unicode
