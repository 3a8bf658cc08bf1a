#pragma once
// Element classes of the note-body sanitizer, by lower-case name.

#include <cstdint>
#include <iterator>
#include <string_view>

namespace tarnix::sanitize_detail {

enum ElementFlag : std::uint8_t {
  kAllowed = 1,  // written with the attributes the policy keeps
  kVoid = 2,     // never goes on the stack
  kRawText = 4,  // content skipped as plain text up to its end tag
  kDropped = 8,  // omitted with everything inside it
};

struct ElementClass {
  std::string_view name;
  std::uint8_t flags;
};

// Every name with a class, sorted by name. Names not listed are unwrapped: their
// own tags vanish and their content stays.
inline constexpr ElementClass kElementClasses[] = {
    {"a", kAllowed},
    {"area", kVoid},
    {"audio", kDropped},
    {"b", kAllowed},
    {"base", kVoid},
    {"blockquote", kAllowed},
    {"br", kAllowed | kVoid},
    {"button", kDropped},
    {"caption", kAllowed},
    {"code", kAllowed},
    {"col", kAllowed | kVoid},
    {"colgroup", kAllowed},
    {"dd", kAllowed},
    {"del", kAllowed},
    {"div", kAllowed},
    {"dl", kAllowed},
    {"dt", kAllowed},
    {"em", kAllowed},
    {"embed", kVoid | kDropped},
    {"font", kAllowed},
    {"frame", kVoid | kDropped},
    {"frameset", kDropped},
    {"h1", kAllowed},
    {"h2", kAllowed},
    {"h3", kAllowed},
    {"h4", kAllowed},
    {"h5", kAllowed},
    {"h6", kAllowed},
    {"hr", kAllowed | kVoid},
    {"i", kAllowed},
    {"iframe", kDropped},
    {"img", kAllowed | kVoid},
    {"input", kVoid | kDropped},
    {"ins", kAllowed},
    {"kbd", kAllowed},
    {"li", kAllowed},
    {"link", kVoid | kDropped},
    {"mark", kAllowed},
    {"meta", kVoid | kDropped},
    {"noscript", kDropped},
    {"object", kDropped},
    {"ol", kAllowed},
    {"p", kAllowed},
    {"param", kVoid},
    {"pre", kAllowed},
    {"q", kAllowed},
    {"s", kAllowed},
    {"samp", kAllowed},
    {"script", kRawText},
    {"select", kDropped},
    {"small", kAllowed},
    {"source", kVoid},
    {"span", kAllowed},
    {"strike", kAllowed},
    {"strong", kAllowed},
    {"style", kRawText},
    {"sub", kAllowed},
    {"sup", kAllowed},
    {"table", kAllowed},
    {"tbody", kAllowed},
    {"td", kAllowed},
    {"template", kDropped},
    {"textarea", kRawText},
    {"tfoot", kAllowed},
    {"th", kAllowed},
    {"thead", kAllowed},
    {"title", kRawText},
    {"tr", kAllowed},
    {"track", kVoid},
    {"u", kAllowed},
    {"ul", kAllowed},
    {"var", kAllowed},
    {"video", kDropped},
    {"wbr", kAllowed | kVoid},
};

inline constexpr int kElementClassCount = static_cast<int>(std::size(kElementClasses));

constexpr bool element_classes_sorted() {
  for (int i = 1; i < kElementClassCount; ++i) {
    if (!(kElementClasses[i - 1].name < kElementClasses[i].name)) return false;
  }
  return true;
}
static_assert(element_classes_sorted(), "the lookup below needs the table sorted by name");

// Index into kElementClasses, or -1 for an unwrapped name.
constexpr int find_element_class(std::string_view lower_name) {
  int lo = 0, hi = kElementClassCount;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (kElementClasses[mid].name < lower_name) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < kElementClassCount && kElementClasses[lo].name == lower_name ? lo : -1;
}

}  // namespace tarnix::sanitize_detail
