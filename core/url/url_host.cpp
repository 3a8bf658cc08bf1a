/*
 * Turns the host text of a URL into its normal form, or into nothing when it is not valid.
 * parse_host picks one of three ways: a bracketed IPv6 address, an opaque host that is only
 * escaped, or a domain. A domain is percent-decoded, mapped to ASCII and checked, and if its last
 * label looks like a number it must then read as an IPv4 address. Addresses are parsed to integers
 * and written out again, so different spellings of one address give the same text.
 */
#include "core/url/url_host.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>
#include "core/util/ascii_text.hpp"

namespace tarnix::url {
namespace {

bool is_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The caller must have checked is_hex. Setting bit 0x20 folds upper case to lower, so 'F' becomes
// 'f' and gives 15.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Applied after percent-decoding, so a '%' found here came from an escaped or malformed one:
// "%2541" decodes once to "%41" and is refused.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// There is at least one part even for empty input, so callers may use back() unchecked. Empty
// labels are kept: "a..b" gives "a", "" and "b". The parts are views into the host.
std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// One trailing dot is ignored. The test is wider than what ipv4_number accepts: "09" counts as a
// number here but fails as octal there, so the host is refused instead of passing as a domain.
bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::ranges::all_of(last, is_ascii_digit)) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    return std::ranges::all_of(last.substr(2), is_hex);
  }
  return false;
}

// The prefix sets the radix: "0x10" is 16, "010" is 8 and "10" is 10. A lone "0" stays decimal,
// and a bare "0x" leaves no digits and gives 0.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = 0;
    if (radix == 16 && is_hex(c)) {
      digit = hex_value(c);
    } else if (radix == 10 && is_ascii_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // too large either way; stop growing
  }
  return value;
}

std::optional<std::uint32_t> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills all the bytes the earlier ones leave. In "127.1" it may take three
  // bytes, so the limit is 1 << 24, and the address is 1 + (127 << 24), which is 127.0.0.1. With
  // four numbers the limit is 256.
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialise_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out.push_back('.');
  }
  return out;
}

using Ipv6 = std::array<std::uint16_t, 8>;

// Pieces are stored from the left as they are read, and compress holds the index just after the
// zero piece that stands for "::". The pieces read after it are moved to the right end once the
// text is used up.
std::optional<Ipv6> parse_ipv6(std::string_view in) {
  Ipv6 address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t i = 0;
  if (i < in.size() && in[i] == ':') {
    if (in.size() < 2 || in[1] != ':') return std::nullopt;
    i += 2;
    compress = ++piece;
  }
  while (i < in.size()) {
    if (piece == 8) return std::nullopt;
    // The colon that ends a piece is consumed further down, so one seen here is the second of a
    // "::". Only one such gap is allowed, as two would leave their lengths open.
    if (in[i] == ':') {
      if (compress) return std::nullopt;
      ++i;
      compress = ++piece;
      continue;
    }
    std::uint32_t value = 0;
    std::size_t length = 0;
    while (length < 4 && i < in.size() && is_hex(in[i])) {
      value = value * 16 + static_cast<std::uint32_t>(hex_value(in[i]));
      ++i;
      ++length;
    }
    if (i < in.size() && in[i] == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex were the first decimal number of an embedded IPv4 tail, so
      // step back and read them again. The tail fills two pieces, hence at most six may come
      // before it.
      i -= length;
      if (piece > 6) return std::nullopt;
      std::size_t numbers_seen = 0;
      while (i < in.size()) {
        if (numbers_seen > 0) {
          if (in[i] == '.' && numbers_seen < 4) {
            ++i;
          } else {
            return std::nullopt;
          }
        }
        if (i >= in.size() || !is_ascii_digit(in[i])) return std::nullopt;
        int number = -1;
        while (i < in.size() && is_ascii_digit(in[i])) {
          const int digit = in[i] - '0';
          if (number == -1) {
            number = digit;
          } else if (number == 0) {
            return std::nullopt;
          } else {
            number = number * 10 + digit;
          }
          if (number > 255) return std::nullopt;
          ++i;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + number);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (i < in.size() && in[i] == ':') {
      ++i;
      // A single colon may not end the address: "1:" fails, while "1::" goes on to the gap branch.
      if (i >= in.size()) return std::nullopt;
    } else if (i < in.size()) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // For "1::2" the array holds 1, 0, 2 with compress at 2 and piece at 3, so one swap moves the
    // 2 to index 7 and puts a zero in its place. Going from the right keeps the order of the moved
    // pieces.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

// The first longest run of two or more zero pieces becomes "::".
std::string serialise_ipv6(const Ipv6& address) {
  // Starting at length 1 keeps a single zero piece from being shortened, and a start of 8 matches
  // no index when no run is found. The strict comparison below keeps the first of equally long
  // runs.
  std::size_t best_start = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // Past index 0 the piece before has already written its colon, so one more completes the
      // "::".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    std::uint16_t value = address[i];
    do {
      piece.insert(piece.begin(), kHex[value & 0xF]);
      value = static_cast<std::uint16_t>(value >> 4);
    } while (value != 0);
    out += piece;
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// Opened once on first use and shared from then on. A failed open is remembered as null, which
// makes domain_to_ascii refuse every domain.
const UIDNA* uts46() {
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return idna;
}

// "domain to ASCII" with CheckHyphens and VerifyDnsLength off.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  // The cap keeps both sizes well inside int32_t. If the result still outgrew the buffer, ICU
  // would report a failure and the host would be refused.
  if (idna == nullptr || domain.size() > 4096) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                out.data(), static_cast<int32_t>(out.size()), &info, &status);
  if (U_FAILURE(status)) return std::nullopt;
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // ICU reports bad labels in info.errors while status still says success, so both have to be
  // checked.
  if ((info.errors & ~kIgnored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An incomplete or non-hex escape stays as it is: "%4" at the end and "%zz" pass through
    // unchanged.
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<std::string> parse_bracketed(std::string_view input) {
  if (input.size() < 2 || input.back() != ']') return std::nullopt;
  auto address = parse_ipv6(input.substr(1, input.size() - 2));
  if (!address) return std::nullopt;
  return serialise_ipv6(*address);
}

}  // namespace

std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') return parse_bracketed(input);
  if (!special) {
    // An opaque host: kept as written, controls and non-ASCII bytes escaped.
    std::string out;
    for (char c : input) {
      const auto b = static_cast<unsigned char>(c);
      // A '%' is let through and not escaped again, so escapes already in an opaque host survive.
      if (b != '%' && is_forbidden_host_code_point(b)) return std::nullopt;
      if (b < 0x20 || b >= 0x7F) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        out.push_back('%');
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
      } else {
        out.push_back(c);
      }
    }
    return out;
  }
  if (input.empty()) return std::nullopt;
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii || ascii->empty()) return std::nullopt;
  for (unsigned char c : *ascii) {
    if (is_forbidden_domain_code_point(c)) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::nullopt;
    return serialise_ipv4(*address);
  }
  return std::move(*ascii);
}

}  // namespace tarnix::url
