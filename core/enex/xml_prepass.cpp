/*
 * Adjusts the bytes of an XML input in one forward scan and copies them only if something has to
 * change. Scanner picks a handler for each construct it meets, and each handler takes an index and
 * gives back the next one to look at. Changes go to Rewriter, which needs them in rising order and
 * without overlap, because it copies the untouched stretch between one and the next. The result is
 * either a view of the caller's buffer, which must then outlive it, or a copy it owns.
 */
#include "core/enex/xml_prepass.hpp"

#include <libxml/HTMLparser.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace tarnix::enex {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Copies the input lazily: nothing is copied until the first replacement.
class Rewriter {
 public:
  Rewriter(std::string_view input, std::size_t begin) : in_(input), copied_(begin) {}

  void replace(std::size_t at, std::size_t length, std::string_view with) {
    // One control byte becomes the three bytes of U+FFFD, so a little room for growth is added.
    if (!changed_) out_.reserve(in_.size() + in_.size() / 64);
    out_.append(in_.substr(copied_, at - copied_));
    out_.append(with);
    copied_ = at + length;
    changed_ = true;
  }
  bool changed() const { return changed_; }
  std::string finish() {
    // Adds the stretch after the last replacement and gives the buffer away, so this can be called
    // only once.
    out_.append(in_.substr(copied_));
    return std::move(out_);
  }

 private:
  std::string_view in_;
  std::string out_;
  // Input before this index has been written out or replaced. It starts at begin, which keeps a
  // skipped byte-order mark out of the copy.
  std::size_t copied_;
  bool changed_ = false;
};

constexpr bool is_forbidden_control(unsigned char c) {
  return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// Length of the UTF-8 sequence at `p` when valid (`valid` set), otherwise the
// length of its maximal valid prefix (at least 1), as the Unicode standard's
// "maximal subpart" rule for U+FFFD substitution counts it.
std::size_t utf8_sequence(const unsigned char* p, std::size_t available, bool& valid) {
  valid = false;
  const unsigned char lead = p[0];
  std::size_t need = 0;
  // These bounds hold for the second byte only. They shut out overlong forms (E0, F0), surrogates
  // (ED) and values above U+10FFFF (F4).
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead < 0x80) {
    valid = true;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (i >= available) return i;
    const unsigned char b = p[i];
    const unsigned char lo = i == 1 ? low : 0x80;
    const unsigned char hi = i == 1 ? high : 0xBF;
    // For E2 82 41 this returns 2: the broken prefix is replaced as one unit and the 41 is read
    // again as a letter.
    if (b < lo || b > hi) return i;
  }
  valid = true;
  return i;
}

bool is_nonchar_fffe_ffff(const unsigned char* p, std::size_t available) {
  return available >= 3 && p[0] == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF);
}

bool is_xml_predefined(std::string_view name) {
  return name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos";
}

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Bytes at which the scan outside CDATA must look closer: markup, references,
// forbidden controls, and the first byte of U+FFFE and U+FFFF.
constexpr std::array<bool, 256> kMarkupStop = [] {
  std::array<bool, 256> stop{};
  for (int c = 0; c < 0x20; ++c) stop[c] = is_forbidden_control(static_cast<unsigned char>(c));
  stop['<'] = true;
  stop['&'] = true;
  stop[0xEF] = true;
  return stop;
}();

// Whether any of the 8 bytes at `p` is a stop byte of kMarkupStop, or a tab,
// LF or CR (which then go the byte-wise way). Word-at-a-time tests: a byte
// below 0x20, or equal to '<', '&' or 0xEF.
inline bool may_need_a_look(const unsigned char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  std::uint64_t word = 0;
  // The copy allows p to be unaligned. Byte order does not matter, as the tests ask only whether
  // some byte matches.
  std::memcpy(&word, p, sizeof word);
  // Subtracting 1 sets the high bit of a zero byte, and ~x leaves out bytes that had it set
  // before. The XOR below turns each byte equal to the wanted one into zero, so the same test
  // finds it.
  const auto has_zero = [](std::uint64_t x) { return ((x - kOnes) & ~x & kHighs) != 0; };
  const bool below_space = ((word - kOnes * 0x20) & ~word & kHighs) != 0;
  return below_space || has_zero(word ^ (kOnes * '<')) || has_zero(word ^ (kOnes * '&')) ||
         has_zero(word ^ (kOnes * 0xEF));
}

class Scanner {
 public:
  Scanner(std::string_view input, std::size_t begin, bool entities)
      : in_(input),
        p_(reinterpret_cast<const unsigned char*>(input.data())),
        n_(input.size()),
        out_(input, begin),
        entities_(entities) {}

  std::expected<void, std::string> run(std::size_t i) {
    while (i < n_) {
      // Most bytes of an export (text, base64) need nothing: skip them in bulk.
      while (i + 8 <= n_ && !may_need_a_look(p_ + i)) i += 8;
      while (i < n_ && !kMarkupStop[p_[i]]) ++i;
      if (i >= n_) break;
      const unsigned char c = p_[i];
      if (c == '<') {
        if (starts(i, "<![CDATA[")) {
          i = cdata(i + 9);
        } else if (starts(i, "<!--")) {
          i = until(i + 4, "-->");
        } else if (starts(i, "<?")) {
          i = until(i + 2, "?>");
        } else if (starts(i, "<!DOCTYPE")) {
          auto end = doctype(i + 9);
          if (!end) return std::unexpected(std::move(end.error()));
          i = *end;
        } else {
          // Tags have no handler of their own: the main loop runs on through them, so references
          // in attribute values are treated like those in text.
          ++i;
        }
      } else if (c == '&' && entities_) {
        i = entity(i);
      } else {
        i = plain(i);
      }
    }
    return {};
  }

  Rewriter& rewriter() { return out_; }

 private:
  // Near the end of the input fewer bytes are compared, which then cannot match; i itself must not
  // exceed the input size.
  bool starts(std::size_t i, std::string_view s) const { return in_.compare(i, s.size(), s) == 0; }

  // One byte of markup or text outside CDATA: forbidden characters only.
  std::size_t plain(std::size_t i) {
    const unsigned char c = p_[i];
    if (is_forbidden_control(c)) {
      out_.replace(i, 1, kReplacement);
      return i + 1;
    }
    if (c == 0xEF && is_nonchar_fffe_ffff(p_ + i, n_ - i)) {
      out_.replace(i, 3, kReplacement);
      return i + 3;
    }
    return i + 1;
  }

  // Without its terminator the construct runs to the end of the input, and libxml2 is left to
  // report it. References inside are not rewritten.
  std::size_t until(std::size_t i, std::string_view end) {
    while (i < n_) {
      if (p_[i] == static_cast<unsigned char>(end[0]) && starts(i, end)) return i + end.size();
      i = plain(i);
    }
    return n_;
  }

  std::size_t cdata(std::size_t i) {
    while (i < n_) {
      const unsigned char c = p_[i];
      if (c == ']' && starts(i, "]]>")) return i + 3;
      if (c < 0x80) {
        if (is_forbidden_control(c)) out_.replace(i, 1, kReplacement);
        ++i;
        continue;
      }
      bool valid = false;
      const std::size_t length = utf8_sequence(p_ + i, n_ - i, valid);
      // U+FFFE and U+FFFF are well-formed three-byte UTF-8, so the validity check alone would let
      // them pass.
      if (!valid || is_nonchar_fffe_ffff(p_ + i, n_ - i)) out_.replace(i, length, kReplacement);
      i += length;
    }
    return n_;
  }

  std::expected<std::size_t, std::string> doctype(std::size_t i) {
    while (i < n_) {
      const unsigned char c = p_[i];
      // Quoted identifiers are skipped as a whole, so a '[' or '>' inside them neither refuses the
      // input nor ends the declaration.
      if (c == '"' || c == '\'') {
        ++i;
        while (i < n_ && p_[i] != c) i = plain(i);
        if (i < n_) ++i;
      } else if (c == '[') {
        return std::unexpected(
            std::string("a document type declaration with an internal subset is not accepted"));
      } else if (c == '>') {
        return i + 1;
      } else {
        i = plain(i);
      }
    }
    return n_;
  }

  // A named reference of the XHTML 1.0 entity sets becomes a numeric one;
  // the five XML names and anything else are left for libxml2.
  std::size_t entity(std::size_t i) {
    constexpr std::size_t kLongestName = 32;
    std::size_t j = i + 1;
    while (j < n_ && j - i - 1 < kLongestName && is_ascii_alnum(p_[j])) ++j;
    // A bare '&', a numeric reference or an overlong name ends here. Only the '&' is passed, so
    // the bytes after it still get the normal scan.
    if (j == i + 1 || j >= n_ || p_[j] != ';') return i + 1;
    const std::string name(in_.substr(i + 1, j - i - 1));
    if (is_xml_predefined(name)) return j + 1;
    const htmlEntityDesc* known = htmlEntityLookup(reinterpret_cast<const xmlChar*>(name.c_str()));
    if (known == nullptr) return j + 1;
    // For nbsp, whose value is 160, the six bytes of the reference become &#160; in the copy.
    out_.replace(i, j + 1 - i, "&#" + std::to_string(known->value) + ";");
    return j + 1;
  }

  std::string_view in_;
  const unsigned char* p_;
  std::size_t n_;
  Rewriter out_;
  bool entities_;
};

}  // namespace

PreparedXml::PreparedXml(PreparedXml&& other) noexcept {
  *this = std::move(other);
}

PreparedXml& PreparedXml::operator=(PreparedXml&& other) noexcept {
  if (this == &other) return *this;
  rewritten_flag_ = other.rewritten_flag_;
  if (other.rewritten_flag_) {
    copy_ = std::move(other.copy_);
    // The view has to be taken anew from this object's own string: a short string lives inside its
    // object, so the old view would still point into other.
    view_ = copy_;
  } else {
    copy_.clear();
    view_ = other.view_;
  }
  // The source is left as an empty, unrewritten input instead of a view of bytes it no longer
  // owns.
  other.view_ = {};
  other.rewritten_flag_ = false;
  return *this;
}

std::expected<PreparedXml, std::string> prepare_xml_input(std::string_view input,
                                                          bool decode_xhtml_entities) {
  std::size_t begin = 0;
  if (input.starts_with("\xEF\xBB\xBF")) begin = 3;
  Scanner scanner(input, begin, decode_xhtml_entities);
  if (auto ran = scanner.run(begin); !ran) return std::unexpected(std::move(ran.error()));
  PreparedXml prepared;
  if (scanner.rewriter().changed()) {
    prepared.copy_ = scanner.rewriter().finish();
    prepared.view_ = prepared.copy_;
    prepared.rewritten_flag_ = true;
  } else {
    prepared.view_ = input.substr(begin);
  }
  return prepared;
}

}  // namespace tarnix::enex
