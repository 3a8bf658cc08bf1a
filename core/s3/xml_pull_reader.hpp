#pragma once
// A pull reader over untrusted XML (libxml2's xmlTextReader). It never loads
// a DTD or an external entity, never substitutes an entity and never touches
// the network. Text is reported decoded (the five predefined entities and
// character references); a reference to any other entity is reported as
// Undecodable. White-space-only text is text like any other.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarnix {

class XmlPullReader {
 public:
  enum class Event : std::uint8_t {
    StartTag,     // name()
    EndTag,       // name()
    EmptyTag,     // name(): <a/>
    Text,         // text(): decoded character data
    CData,        // text(): the section's bytes
    Undecodable,  // a reference to an entity that is not predefined
    Ignored,      // comment, declaration, processing instruction, document type
    End,          // end of the document
    Error,        // malformed document (mismatched end tag included)
  };

  explicit XmlPullReader(std::span<const std::uint8_t> document);
  ~XmlPullReader();
  XmlPullReader(const XmlPullReader&) = delete;
  XmlPullReader& operator=(const XmlPullReader&) = delete;

  // The next event; after End or Error every call repeats it.
  Event next();
  // The local name of the last tag: the part after the first ":".
  std::string_view name() const { return name_; }
  std::string_view text() const { return text_; }

 private:
  void* reader_ = nullptr;
  Event last_ = Event::Ignored;
  bool finished_ = false;
  std::string name_;
  std::string text_;
};

}  // namespace tarnix
