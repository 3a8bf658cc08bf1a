/*
 * Turns libxml2's node stream into simple events, one per next() call. The constructor prepares
 * the library once per process and opens a reader over the bytes in memory; next() advances it,
 * maps the node type and copies the name or text out. A failed start is recorded as a finished
 * reader with Error, so next() needs no null check.
 */
#include "core/s3/xml_pull_reader.hpp"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <climits>
#include <mutex>

namespace tarnix {
namespace {

// No document of ours ever needs an outside resource; refuse every load.
xmlParserInputPtr refuse_external_entity(const char*, const char*, xmlParserCtxtPtr) {
  return nullptr;
}

// Swallows parser messages; a failure still shows in the read status that next() checks.
void ignore_error(void*, xmlErrorPtr) {}

// The entity loader is a process-wide setting, so it also applies to other libxml2 use in the
// program.
void set_up_libxml_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(refuse_external_entity);
  });
}

xmlTextReaderPtr as_reader(void* p) {
  return static_cast<xmlTextReaderPtr>(p);
}

// "s3:Key" gives "Key", "a:b:c" gives "b:c", null an empty string.
std::string local_name(const xmlChar* qualified) {
  const std::string_view full = qualified ? reinterpret_cast<const char*>(qualified) : "";
  const std::size_t colon = full.find(':');
  return std::string(colon == std::string_view::npos ? full : full.substr(colon + 1));
}

}  // namespace

XmlPullReader::XmlPullReader(std::span<const std::uint8_t> document) {
  set_up_libxml_once();
  if (document.size() > static_cast<std::size_t>(INT_MAX)) {
    finished_ = true;
    last_ = Event::Error;
    return;
  }
  // No XML_PARSE_NOENT, XML_PARSE_DTDLOAD, XML_PARSE_DTDATTR or XML_PARSE_DTDVALID:
  // entities stay references and no DTD is fetched.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  reader_ = xmlReaderForMemory(reinterpret_cast<const char*>(document.data()),
                               static_cast<int>(document.size()), nullptr, nullptr, options);
  if (reader_ == nullptr) {
    finished_ = true;
    last_ = Event::Error;
    return;
  }
  xmlTextReaderSetStructuredErrorHandler(as_reader(reader_), ignore_error, nullptr);
}

XmlPullReader::~XmlPullReader() {
  if (reader_ != nullptr) xmlFreeTextReader(as_reader(reader_));
}

XmlPullReader::Event XmlPullReader::next() {
  if (finished_) return last_;
  auto* reader = as_reader(reader_);
  const int status = xmlTextReaderRead(reader);
  // 1 means a node was read, 0 the end, a negative value an error. name_ and text_ keep their last
  // content here.
  if (status != 1) {
    finished_ = true;
    last_ = status == 0 ? Event::End : Event::Error;
    return last_;
  }
  name_.clear();
  text_.clear();
  switch (xmlTextReaderNodeType(reader)) {
    case XML_READER_TYPE_ELEMENT:
      name_ = local_name(xmlTextReaderConstName(reader));
      // libxml2 reports no end element for a self-closing tag, so EmptyTag stands for both.
      last_ = xmlTextReaderIsEmptyElement(reader) == 1 ? Event::EmptyTag : Event::StartTag;
      break;
    case XML_READER_TYPE_END_ELEMENT:
      name_ = local_name(xmlTextReaderConstName(reader));
      last_ = Event::EndTag;
      break;
    case XML_READER_TYPE_TEXT:
    case XML_READER_TYPE_WHITESPACE:
    case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
    case XML_READER_TYPE_CDATA: {
      // The string belongs to the reader and lasts only until it moves on, hence the copy.
      const xmlChar* value = xmlTextReaderConstValue(reader);
      if (value != nullptr) text_ = reinterpret_cast<const char*>(value);
      last_ = xmlTextReaderNodeType(reader) == XML_READER_TYPE_CDATA ? Event::CData : Event::Text;
      break;
    }
    case XML_READER_TYPE_ENTITY_REFERENCE:
    case XML_READER_TYPE_ENTITY:
      last_ = Event::Undecodable;
      break;
    default:
      last_ = Event::Ignored;
      break;
  }
  return last_;
}

}  // namespace tarnix
