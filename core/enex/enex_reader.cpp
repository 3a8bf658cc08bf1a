/*
 * Turns the bytes of an export into notes in two passes. parse_enex prepares the input, looks up
 * its root name and feeds the pull reader's events to an EnexScan, which gathers fields, tags and
 * resources into one record per note. Once the events run out, build_note makes each record into a
 * note with its body, id and dates. An XML fault ends the import before the first note is built,
 * so the caller gets the full list or an error.
 */
#include "core/enex/enex_reader.hpp"

#include <map>
#include <optional>
#include <span>

#include "core/enex/enex_link.hpp"
#include "core/enex/enml_html.hpp"
#include "core/enex/resource_digest.hpp"
#include "core/enex/xml_prepass.hpp"
#include "core/enex/xml_pull.hpp"
#include "core/json/base64.hpp"
#include "core/util/crypto.hpp"
#include "core/util/hex.hpp"
#include "core/util/text_bytes.hpp"
#include "core/vault/unicode_text.hpp"

namespace tarnix {
namespace {

constexpr std::string_view kParseErrorPrefix = "Could not parse Evernote export: ";
// For a file with no markup at all, or markup of something else: the XML
// reader's own words ("Document is empty", "Start tag expected") tell a
// person nothing about what they picked.
constexpr std::string_view kNotAnExport = "This file is not an Evernote export.";
constexpr std::string_view kFallbackNotice =
    "<p>Original note preserved as an attachment because conversion failed.</p>";

struct EnexNoteRecord {
  std::map<std::string, std::string, std::less<>> fields;
  std::vector<std::string> tags;
  EnexResourceTable resources;
};

bool is_note_field(std::string_view name) {
  return name == "title" || name == "content" || name == "created" || name == "updated" ||
         name == "source-url";
}

// Null means the element was absent, which callers tell apart from present but empty. The pointer
// reaches into the record and must not outlive it.
const std::string* field(const EnexNoteRecord& record, std::string_view name) {
  auto it = record.fields.find(name);
  return it == record.fields.end() ? nullptr : &it->second;
}

// Decides where an end tag belongs by asking in turn: inside a resource, inside a task, or in the
// note itself. Names are otherwise matched at whatever depth they occur.
class EnexScan {
 public:
  void start(std::string_view name) {
    // Dropping the text at each start tag keeps white space between elements out of the next
    // value.
    text_.clear();
    if (name == "note") {
      current_ = EnexNoteRecord{};
    } else if (name == "resource") {
      resource_fields_.clear();
      in_resource_ = true;
    } else if (name == "task" && !in_resource_) {
      ++task_depth_;
    }
  }

  void end(std::string_view name) {
    // This test comes first to match start(), which does not count a task inside a resource, so
    // the depth rises and falls in step. Nested elements share one flat map, so a file-name is
    // found however deep it sits.
    if (in_resource_) {
      resource_fields_[std::string(name)] = std::move(text_);
      if (name == "resource") {
        finish_resource();
        in_resource_ = false;
      }
    } else if (task_depth_ > 0) {
      // Newer exports list a note's tasks, each with its own title and dates
      // (and reminders inside): they must not replace the note's fields.
      if (name == "task") --task_depth_;
    } else if (name == "tag") {
      current_.tags.push_back(std::move(text_));
    } else if (is_note_field(name)) {
      current_.fields[std::string(name)] = std::move(text_);
    } else if (name == "note") {
      records_.push_back(std::move(current_));
      current_ = EnexNoteRecord{};
    }
    // A moved-from string has an unspecified value, so it must be cleared before more text is
    // appended.
    text_.clear();
  }

  void text(std::string_view text) { text_.append(text); }

  std::vector<EnexNoteRecord>& records() { return records_; }

 private:
  void finish_resource() {
    auto data = resource_fields_.find("data");
    std::string base64 = data == resource_fields_.end() ? std::string() : std::move(data->second);
    auto digest = enex::base64_md5(base64);
    if (!digest) return;  // dropped; an en-media naming it shows the missing-attachment text
    auto mime = resource_fields_.find("mime");
    auto file_name = resource_fields_.find("file-name");
    // The text decoded as canonical base64 once its white space was removed,
    // so encoding the bytes again would give that very text.
    EnexResource resource{
        mime == resource_fields_.end() ? std::string("application/octet-stream") : mime->second,
        file_name == resource_fields_.end() ? std::string("Attachment") : file_name->second,
        std::move(base64)};
    // Resources with the same digest share one entry, and the later one's type and file name win.
    current_.resources[*digest] = std::move(resource);
  }

  std::string text_;
  EnexNoteRecord current_;
  std::map<std::string, std::string, std::less<>> resource_fields_;
  bool in_resource_ = false;
  std::size_t task_depth_ = 0;
  std::vector<EnexNoteRecord> records_;
};

Note build_note(const EnexNoteRecord& record) {
  Note note;
  const std::string* content_field = field(record, "content");
  const std::string_view content =
      content_field != nullptr ? unicode::trim_white_space(*content_field) : std::string_view();

  // A failed conversion does not lose the content: the trimmed markup goes into the body as an
  // attachment, and the steps below still run.
  if (auto converted = convert_enml_to_html(content, record.resources)) {
    note.body = std::move(*converted);
  } else {
    note.body = kFallbackNotice;
    note.body +=
        build_attachment_link("Original.enml", "application/xml", json::encode_base64(text_bytes(content)));
  }

  // A refused or missing link only leaves out this paragraph. The policy judges the raw text;
  // escaping follows because the link is written into markup twice.
  if (const std::string* source = field(record, "source-url");
      source != nullptr && is_allowed_enex_link(*source)) {
    const std::string url = escape_html_attribute(*source);
    note.body += "<p>Source: <a href=\"" + url + "\">" + url + "</a></p>";
  }

  std::string tags;
  for (const auto& tag : record.tags) {
    if (auto hashtag = format_enex_tag(tag)) {
      if (!tags.empty()) tags += ' ';
      tags += *hashtag;
    }
  }
  if (!tags.empty()) note.body += "<p>" + escape_html_attribute(tags) + "</p>";

  const std::string* title = field(record, "title");
  note.title = title != nullptr ? *title : std::string("Imported note");

  const std::string* created = field(record, "created");
  // The id depends on these exact bytes: changing their order, separators or trimming would give
  // the same notes new ids on the next import. The created text goes in unparsed, and a missing
  // title counts as empty, not as the default. Title A, no created text and content x hash as A,
  // two newlines, x.
  std::string id_source = title != nullptr ? *title : std::string();
  id_source += '\n';
  id_source += created != nullptr ? *created : std::string();
  id_source += '\n';
  id_source += content;
  note.id = "evernote-" + to_hex(crypto::sha256(text_bytes(id_source)));

  note.created = parse_enex_timestamp(created != nullptr ? std::string_view(*created) : std::string_view());
  const std::string* updated = field(record, "updated");
  // Only a missing updated falls back to the created time; one that is present but malformed
  // becomes 0.
  note.updated = updated != nullptr ? parse_enex_timestamp(*updated) : note.created;
  return note;
}

// The local name of the first element of the markup, or nothing when the
// bytes hold no element. Comments, declarations and processing instructions
// before it are passed over.
std::optional<std::string> first_element_name(std::string_view xml) {
  std::size_t at = 0;
  while ((at = xml.find('<', at)) != std::string_view::npos) {
    const std::string_view rest = xml.substr(at);
    std::string_view closer;
    // The comment test must precede the general one, or a closing angle bracket inside a comment
    // would end it early.
    if (rest.starts_with("<!--")) closer = "-->";
    else if (rest.starts_with("<?")) closer = "?>";
    else if (rest.starts_with("<!")) closer = ">";
    if (!closer.empty()) {
      const std::size_t end = xml.find(closer, at + 2);
      if (end == std::string_view::npos) return std::nullopt;
      at = end + closer.size();
      continue;
    }
    std::size_t end = at + 1;
    while (end < xml.size() && xml[end] != '/' && xml[end] != '>' && xml[end] != ' ' && xml[end] != '\t' &&
           xml[end] != '\r' && xml[end] != '\n')
      ++end;
    std::string_view name = xml.substr(at + 1, end - at - 1);
    // A prefix is cut off, so x:en-export gives en-export. An end tag leaves an empty name and so
    // no result.
    if (const auto colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
    if (name.empty()) return std::nullopt;
    return std::string(name);
  }
  return std::nullopt;
}

CoreError parse_error(std::string_view reason) {
  return CoreError::other(std::string(kParseErrorPrefix) + std::string(reason));
}

// The cause in plain words, after the same prefix as every other failure.
CoreError not_an_export() { return parse_error(kNotAnExport); }

}  // namespace

std::expected<std::vector<Note>, CoreError> parse_enex(std::string_view bytes) {
  auto prepared = enex::prepare_xml_input(bytes, false);
  if (!prepared) return std::unexpected(parse_error(prepared.error()));

  // The root name does not stop the import here; it picks the wording if reading fails and counts
  // again when no note was found.
  const std::optional<std::string> root = first_element_name(prepared->bytes());
  const bool export_root = root == std::optional<std::string>("en-export");
  EnexScan scan;
  {
    enex::XmlPullReader reader(prepared->bytes());
    enex::XmlEvent event;
    for (;;) {
      auto more = reader.next(event);
      if (!more) return std::unexpected(export_root ? parse_error(more.error()) : not_an_export());
      if (!*more) break;
      switch (event.kind) {
        case enex::XmlEventKind::Start:
          scan.start(event.name);
          break;
        case enex::XmlEventKind::End:
          scan.end(event.name);
          break;
        case enex::XmlEventKind::Text:
          scan.text(event.text);
          break;
      }
    }
  }

  // Another root is accepted if it held a note; an en-export without notes gives an empty list,
  // not an error.
  if (!export_root && scan.records().empty()) return std::unexpected(not_an_export());

  std::vector<Note> notes;
  notes.reserve(scan.records().size());
  for (auto& record : scan.records()) {
    notes.push_back(build_note(record));
    record = EnexNoteRecord{};  // let go of the resources as soon as they are in a body
  }
  return notes;
}

}  // namespace tarnix
