/*
 * Wraps libxml2's streaming reader as a source of start, end and text events. next() moves the
 * reader to the following node of interest, and after a start event attributes() can read that
 * element's attributes before next() is called again. libxml2 reports trouble through
 * on_diagnostic while it reads, so the shared State is checked after a read. The first failure
 * sticks: later calls of next() and attributes() return its text.
 */
#include "core/enex/xml_pull.hpp"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <climits>
#include <mutex>
#include <string>

namespace tarnix::enex {

struct XmlPullReader::State {
  xmlTextReaderPtr reader = nullptr;
  std::string error;
  bool failed = false;
  bool pending_end = false;  // a self-closing element's end is due
  std::string pending_name;
  std::vector<std::string> open_at_end;
};

namespace {

// NONET and HUGE are what the readers need; IGNORE_ENC keeps the declared
// encoding from overriding UTF-8. Never NOENT, DTDLOAD, DTDATTR, DTDVALID or
// XINCLUDE: those would load or expand what the input names.
constexpr int kReaderOptions = XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_IGNORE_ENC;

void init_libxml_once() {
  static std::once_flag once;
  // Readers may be created on several threads, and call_once keeps them from initialising the
  // library at the same time.
  std::call_once(once, [] { xmlInitParser(); });
}

std::string first_line(const char* message) {
  std::string text = message != nullptr ? message : "XML error";
  if (auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
  return text;
}

// The prefix is kept because the names serve to write end tags, which must match the start tags as
// written.
std::string qualified_name(const xmlNode& node) {
  std::string name = node.ns != nullptr && node.ns->prefix != nullptr
                         ? reinterpret_cast<const char*>(node.ns->prefix) + std::string(":")
                         : std::string();
  name += reinterpret_cast<const char*>(node.name);
  return name;
}

// libxml2 reports input that ends inside elements as "extra content at the
// end" while it is still reading element content; the tree it builds still
// holds the open elements.
std::vector<std::string> elements_open_at_end(const xmlError& error) {
  std::vector<std::string> names;
  if (error.domain != XML_FROM_PARSER || error.code != XML_ERR_DOCUMENT_END || error.ctxt == nullptr) {
    return names;
  }
  const auto* parser = static_cast<const xmlParserCtxt*>(error.ctxt);
  // In another state the same error code has a different cause, such as content after the root
  // element.
  if (parser->instate != XML_PARSER_CONTENT) return names;
  // Walks from the innermost open element outwards and stops at the document node, which is not an
  // element.
  for (const xmlNode* node = parser->node; node != nullptr && node->type == XML_ELEMENT_NODE;
       node = node->parent) {
    names.push_back(qualified_name(*node));
  }
  return names;
}

void on_diagnostic(void* context, xmlErrorPtr error) {
  auto* state = static_cast<XmlPullReader::State*>(context);
  // Only the first diagnostic counts; a later one would overwrite its text and the list of open
  // elements.
  if (error == nullptr || state->failed) return;
  // An undeclared prefix does not fail the document; local_name() drops prefixes from element
  // names anyway.
  if (error->domain == XML_FROM_NAMESPACE) return;
  // From the parser itself even a warning fails the input, while other parts of libxml2 must
  // report at least an error.
  const bool counts =
      error->domain == XML_FROM_PARSER ? error->level >= XML_ERR_WARNING : error->level >= XML_ERR_ERROR;
  if (!counts) return;
  state->failed = true;
  state->open_at_end = elements_open_at_end(*error);
  state->error = first_line(error->message);
  if (error->line > 0) state->error += " (line " + std::to_string(error->line) + ")";
}

// For "en:note" this gives "note"; a name without a colon comes back whole.
std::string_view local_name(const xmlChar* name) {
  std::string_view full = name != nullptr ? reinterpret_cast<const char*>(name) : "";
  if (auto colon = full.find(':'); colon != std::string_view::npos) full.remove_prefix(colon + 1);
  return full;
}

std::string_view text_of(const xmlChar* value) {
  return value != nullptr ? std::string_view(reinterpret_cast<const char*>(value)) : std::string_view();
}

}  // namespace

XmlPullReader::XmlPullReader(std::string_view bytes) : state_(std::make_unique<State>()) {
  init_libxml_once();
  if (bytes.empty()) {
    state_->failed = true;
    state_->error = "the document is empty";
    return;
  }
  // xmlReaderForMemory takes the size as an int, so a larger input would be cut or turn negative
  // in the cast.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    state_->failed = true;
    state_->error = "the document is too large";
    return;
  }
  state_->reader =
      xmlReaderForMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, "UTF-8", kReaderOptions);
  if (state_->reader == nullptr) {
    state_->failed = true;
    state_->error = "the XML reader could not start";
    return;
  }
  // The handler is given the State, which has its own heap allocation, and not the XmlPullReader
  // around it.
  xmlTextReaderSetStructuredErrorHandler(state_->reader, on_diagnostic, state_.get());
}

XmlPullReader::~XmlPullReader() {
  if (state_ && state_->reader != nullptr) xmlFreeTextReader(state_->reader);
}

std::expected<bool, std::string> XmlPullReader::next(XmlEvent& event) {
  State& s = *state_;
  if (s.failed) return std::unexpected(s.error);
  if (s.pending_end) {
    s.pending_end = false;
    event = XmlEvent{XmlEventKind::End, s.pending_name, {}, false};
    return true;
  }
  for (;;) {
    const int status = xmlTextReaderRead(s.reader);
    // Tested before the status, because a diagnostic can be recorded although the read succeeded,
    // and its text says more than the general one below.
    if (s.failed) return std::unexpected(s.error);
    if (status == 0) return false;
    if (status < 0) {
      s.failed = true;
      s.error = "malformed XML";
      return std::unexpected(s.error);
    }
    switch (xmlTextReaderNodeType(s.reader)) {
      case XML_READER_TYPE_ELEMENT: {
        const bool empty = xmlTextReaderIsEmptyElement(s.reader) == 1;
        event = XmlEvent{XmlEventKind::Start, local_name(xmlTextReaderConstName(s.reader)), {}, empty};
        if (empty) {
          // libxml2 gives no end node for a self-closing element. The next call supplies one, so
          // that callers see an end for every start.
          s.pending_end = true;
          s.pending_name.assign(event.name);
        }
        return true;
      }
      case XML_READER_TYPE_END_ELEMENT:
        event = XmlEvent{XmlEventKind::End, local_name(xmlTextReaderConstName(s.reader)), {}, false};
        return true;
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_CDATA:
      case XML_READER_TYPE_WHITESPACE:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        event = XmlEvent{XmlEventKind::Text, {}, text_of(xmlTextReaderConstValue(s.reader)), false};
        return true;
      case XML_READER_TYPE_ENTITY_REFERENCE:
        // Only an undeclared entity can get here, and libxml2 has reported it.
        s.failed = true;
        s.error = "Entity '" + std::string(text_of(xmlTextReaderConstName(s.reader))) + "' not defined";
        return std::unexpected(s.error);
      default:
        break;  // comments, processing instructions, the DOCTYPE
    }
  }
}

std::expected<XmlAttributes, std::string> XmlPullReader::attributes() {
  State& s = *state_;
  XmlAttributes out;
  if (s.failed) return std::unexpected(s.error);
  // Reading a value moves the reader into the attribute's children, from
  // where "next attribute" does not go on; so each is selected by number.
  const int count = xmlTextReaderAttributeCount(s.reader);
  for (int index = 0; index < count; ++index) {
    if (xmlTextReaderMoveToAttributeNo(s.reader, index) != 1) break;
    std::string name(text_of(xmlTextReaderConstName(s.reader)));
    std::string value;
    int step = 0;
    // A value can arrive in several pieces, which are joined. The loop ends with 0 after the last
    // piece and with a negative step on an error.
    while ((step = xmlTextReaderReadAttributeValue(s.reader)) == 1) {
      if (xmlTextReaderNodeType(s.reader) == XML_READER_TYPE_ENTITY_REFERENCE) {
        s.failed = true;
        s.error = "Entity '" + std::string(text_of(xmlTextReaderConstName(s.reader))) + "' not defined";
        break;
      }
      value.append(text_of(xmlTextReaderConstValue(s.reader)));
    }
    if (s.failed || step < 0) break;
    out.emplace_back(std::move(name), std::move(value));
  }
  // Reading attributes has moved the reader off the element; this puts it back so that the next
  // read goes on from there.
  xmlTextReaderMoveToElement(s.reader);
  if (s.failed) return std::unexpected(s.error);
  return out;
}

// Filled only by a failure on input that ends inside elements, with the innermost name first;
// otherwise it is empty.
const std::vector<std::string>& XmlPullReader::open_at_end() const { return state_->open_at_end; }

}  // namespace tarnix::enex
