#include "core/vault/unicode_text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>

#include "core/util/fatal.hpp"

namespace tarnix::unicode {
namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

}  // namespace

bool white_space_at(std::string_view text, std::size_t offset, std::size_t& length) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  auto i = static_cast<std::int32_t>(offset);
  UChar32 c = 0;
  U8_NEXT(s, i, n, c);
  length = static_cast<std::size_t>(i) - offset;
  return c >= 0 && u_isUWhiteSpace(c);
}

std::string_view trim_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t begin = 0;
  auto end = static_cast<std::int32_t>(text.size());
  while (begin < end) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(s, next, end, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c = 0;
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

SecureString to_lower(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
  if (U_FAILURE(status)) fatal("ICU case map unavailable");
  SecureString out;
  out.storage().resize(text.size() * 2 + 4);
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const std::int32_t written =
        ucasemap_utf8ToLower(map.get(), out.storage().data(), static_cast<std::int32_t>(out.storage().size()),
                             text.data(), static_cast<std::int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.clear();
      out.storage().resize(static_cast<std::size_t>(written));
      continue;
    }
    if (U_FAILURE(status) || written < 0) fatal("ICU lower-casing failed");
    out.storage().resize(static_cast<std::size_t>(written));
    return out;
  }
  fatal("ICU lower-casing failed");
}

}  // namespace tarnix::unicode
