#pragma once
// A pull reader over XML in memory, on libxml2's xmlTextReader, with the
// settings both Evernote readers share: input always read as UTF-8 (the
// declared encoding is not consulted), no network, no DTD loading, no entity
// substitution, large text nodes allowed. Any parser diagnostic, including a
// recoverable one, ends the read: with an export's DOCTYPE libxml2 only
// reports an undeclared entity and goes on. Namespace diagnostics (an unbound
// prefix) are not failures; names are used by their local part.
//
// Give it bytes that went through prepare_xml_input: that pass refuses the
// internal DTD subsets that could declare entities.

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnix::enex {

enum class XmlEventKind { Start, End, Text };

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::Text;
  std::string_view name;      // Start/End: the name after its first ':'
  std::string_view text;      // Text: unescaped text or CDATA content
  bool self_closing = false;  // Start only: the element has no end tag
};

// Attribute name as written (prefix included) and its unescaped value.
using XmlAttributes = std::vector<std::pair<std::string, std::string>>;

class XmlPullReader {
 public:
  // `bytes` must outlive the reader.
  explicit XmlPullReader(std::string_view bytes);
  ~XmlPullReader();
  XmlPullReader(const XmlPullReader&) = delete;
  XmlPullReader& operator=(const XmlPullReader&) = delete;

  // true with the next event, false at the end of the document, or the
  // reader's error text. The event's views stay valid until the next call.
  std::expected<bool, std::string> next(XmlEvent& event);

  // Attributes of the element of the last Start event, in document order,
  // namespace declarations included.
  std::expected<XmlAttributes, std::string> attributes();

  // After a failed read: when the input was well formed up to its end but
  // ended inside elements, their names as written, innermost first; empty
  // for every other failure.
  const std::vector<std::string>& open_at_end() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tarnix::enex
