// A self-contained reading of the WHATWG URL rules, as far as the decision
// needs them: the scheme, and whether the authority of the URL parses (host,
// port). Paths, queries and fragments never make parsing fail.
#include "core/enex/enex_link.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnix {
namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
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

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// The "ends in a number" check and the IPv4 parser of the URL standard.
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

bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::ranges::all_of(last, is_digit)) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    return std::ranges::all_of(last.substr(2), is_hex);
  }
  return false;
}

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
    } else if (radix == 10 && is_digit(c)) {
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

bool parses_as_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return false;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return false;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return false;
  }
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  return numbers.back() < limit;
}

bool parses_as_ipv6(std::string_view in) {
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t i = 0;
  if (i < in.size() && in[i] == ':') {
    if (in.size() < 2 || in[1] != ':') return false;
    i += 2;
    compress = ++piece;
  }
  while (i < in.size()) {
    if (piece == 8) return false;
    if (in[i] == ':') {
      if (compress) return false;
      ++i;
      compress = ++piece;
      continue;
    }
    std::size_t length = 0;
    while (length < 4 && i < in.size() && is_hex(in[i])) {
      ++i;
      ++length;
    }
    if (i < in.size() && in[i] == '.') {
      if (length == 0) return false;
      i -= length;
      if (piece > 6) return false;
      std::size_t numbers_seen = 0;
      while (i < in.size()) {
        if (numbers_seen > 0) {
          if (in[i] == '.' && numbers_seen < 4) {
            ++i;
          } else {
            return false;
          }
        }
        if (i >= in.size() || !is_digit(in[i])) return false;
        int value = -1;
        while (i < in.size() && is_digit(in[i])) {
          const int digit = in[i] - '0';
          if (value == -1) {
            value = digit;
          } else if (value == 0) {
            return false;
          } else {
            value = value * 10 + digit;
          }
          if (value > 255) return false;
          ++i;
        }
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return false;
      break;
    }
    if (i < in.size() && in[i] == ':') {
      ++i;
      if (i >= in.size()) return false;
    } else if (i < in.size()) {
      return false;
    }
    ++piece;
  }
  if (compress) return true;
  return piece == 8;
}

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
  if ((info.errors & ~kIgnored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool special_host_parses(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[')
    return host.size() >= 2 && host.back() == ']' && parses_as_ipv6(host.substr(1, host.size() - 2));
  auto ascii = domain_to_ascii(percent_decode(host));
  if (!ascii || ascii->empty()) return false;
  for (unsigned char c : *ascii) {
    if (is_forbidden_domain_code_point(c)) return false;
  }
  if (ends_in_a_number(*ascii)) return parses_as_ipv4(*ascii);
  return true;
}

bool opaque_host_parses(std::string_view host) {
  if (host.empty()) return true;
  if (host.front() == '[')
    return host.size() >= 2 && host.back() == ']' && parses_as_ipv6(host.substr(1, host.size() - 2));
  for (unsigned char c : host) {
    if (c != '%' && is_forbidden_host_code_point(c)) return false;
  }
  return true;
}

bool port_parses(std::string_view port) {
  if (port.empty()) return true;
  std::uint32_t value = 0;
  for (char c : port) {
    if (!is_digit(c)) return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return false;
  }
  return true;
}

bool authority_parses(std::string_view authority, bool special) {
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    if (authority.empty()) return false;
  }
  // The port follows the last ':' that is not inside brackets.
  std::string_view host = authority;
  std::string_view port;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      host = authority.substr(0, i);
      port = authority.substr(i + 1);
      break;
    }
  }
  if (special && host.empty()) return false;
  if (!port_parses(port)) return false;
  return special ? special_host_parses(host) : opaque_host_parses(host);
}

}  // namespace

bool is_allowed_enex_link(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  input.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }
  if (input.empty() || !is_alpha(input[0])) return false;
  std::size_t i = 1;
  while (i < input.size() && (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' ||
                              input[i] == '-' || input[i] == '.')) {
    ++i;
  }
  if (i >= input.size() || input[i] != ':') return false;
  std::string scheme = input.substr(0, i);
  for (char& c : scheme) c = static_cast<char>(c | (is_alpha(c) ? 0x20 : 0));
  const bool special = scheme == "http" || scheme == "https";
  if (!special && scheme != "mailto" && scheme != "tel") return false;

  std::string_view rest = std::string_view(input).substr(i + 1);
  if (special) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
  } else {
    return true;  // a path: its characters are percent-encoded, never refused
  }
  const std::size_t end = rest.find_first_of(special ? "/\\?#" : "/?#");
  return authority_parses(rest.substr(0, end), special);
}

}  // namespace tarnix
