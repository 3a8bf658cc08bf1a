#pragma once
// The byte-level pass that runs before libxml2 sees an export or a note body.
//
// libxml2 is stricter than the import needs in a few places and too lenient
// in one, so this pass:
//   - skips a UTF-8 byte-order mark at the very start;
//   - refuses any DOCTYPE with an internal subset. Real exports carry none,
//     and without one no entity can be declared, so entity expansion bombs
//     cannot exist (libxml2's own amplification guard is off under the
//     huge-text option the large attachments need);
//   - puts U+FFFD for every character XML forbids (C0 controls other than
//     tab, LF and CR; U+FFFE; U+FFFF) anywhere, and for invalid UTF-8 inside
//     CDATA sections; invalid UTF-8 elsewhere is left for libxml2 to refuse;
//   - optionally (note bodies only) writes the XHTML 1.0 named character
//     entities that the note-body DTD declares as numeric references, so that
//     libxml2, which never loads that DTD, still reads them.
// Comments, processing instructions and the DOCTYPE are copied as they are,
// apart from forbidden characters.

#include <expected>
#include <string>
#include <string_view>

namespace tarnix::enex {

class PreparedXml {
 public:
  // The bytes to hand to libxml2: a view of the input when nothing had to
  // change (after the byte-order mark), otherwise of the rewritten copy.
  std::string_view bytes() const { return view_; }
  bool rewritten() const { return rewritten_flag_; }

  PreparedXml() = default;
  PreparedXml(PreparedXml&& other) noexcept;
  PreparedXml& operator=(PreparedXml&& other) noexcept;
  PreparedXml(const PreparedXml&) = delete;
  PreparedXml& operator=(const PreparedXml&) = delete;

 private:
  friend std::expected<PreparedXml, std::string> prepare_xml_input(std::string_view, bool);
  std::string copy_;
  std::string_view view_;
  bool rewritten_flag_ = false;
};

// The error text describes why the input was refused (an internal DTD subset).
std::expected<PreparedXml, std::string> prepare_xml_input(std::string_view input, bool decode_xhtml_entities);

}  // namespace tarnix::enex
