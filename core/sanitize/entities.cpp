#include "core/sanitize/entities.hpp"

#include <cstdint>
#include <cstring>
#include <optional>

#include "core/util/ascii_text.hpp"

namespace tarnix {
namespace {

int digit_value(char c, unsigned base) {
  int v = -1;
  if (c >= '0' && c <= '9') {
    v = c - '0';
  } else if (base == 16 && c >= 'a' && c <= 'f') {
    v = c - 'a' + 10;
  } else if (base == 16 && c >= 'A' && c <= 'F') {
    v = c - 'A' + 10;
  }
  return v;
}

// An unsigned 32-bit number: one optional leading "+", then one or more digits
// of the base and nothing else. Stops at the first character that is no digit,
// so the work is bounded by the digit run, not by the name's length.
std::optional<std::uint32_t> parse_u32(std::string_view digits, unsigned base) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    int d = digit_value(c, base);
    if (d < 0) return std::nullopt;
    value = value * base + static_cast<unsigned>(d);
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Decodes one reference name into `out`; false when it names nothing.
bool decode_reference(std::string_view name, std::string& out) {
  struct Named {
    std::string_view name;
    std::string_view text;
  };
  static constexpr Named kNamed[] = {{"lt", "<"},    {"gt", ">"},   {"amp", "&"},
                                     {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
  if (name.empty()) return false;
  if (name.front() != '#') {
    for (const auto& n : kNamed) {
      if (name == n.name) {
        out.append(n.text);
        return true;
      }
    }
    return false;
  }
  std::optional<std::uint32_t> cp;
  if (name.size() >= 2 && (name[1] == 'x' || name[1] == 'X')) {
    cp = parse_u32(name.substr(2), 16);
  } else {
    cp = parse_u32(name.substr(1), 10);
  }
  if (!cp || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return false;
  append_utf8(out, *cp);
  return true;
}

}  // namespace

std::string decode_html_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The first ";" after an earlier ampersand stays the answer for every later
  // ampersand before it: caching it keeps a run of ampersands without any ";"
  // after them from searching to the end once per ampersand.
  size_t semi = 0;
  bool semi_known = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) break;
    out.append(text.data() + pos, amp - pos);
    if (!semi_known || (semi != std::string_view::npos && semi <= amp)) {
      semi = text.find(';', amp + 1);
      semi_known = true;
    }
    if (semi != std::string_view::npos && decode_reference(text.substr(amp + 1, semi - amp - 1), out)) {
      pos = semi + 1;
    } else {
      out.push_back('&');
      pos = amp + 1;
    }
  }
  if (pos < text.size()) out.append(text.data() + pos, text.size() - pos);
  return out;
}

}  // namespace tarnix
