/*
 * Converts a note body by reading it as a stream of XML events and writing HTML as they come.
 * Starts go to open() and ends to close(), which share a stack with one closing string per open
 * element, empty where the end writes nothing. Inside an encrypted section a depth counter
 * replaces the stack, and text goes to a capture buffer instead of the output. When the first pass
 * stops inside open elements, run() resets this state and makes a second one over a completed
 * body.
 */
#include "core/enex/enml_html.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "core/enex/enex_link.hpp"
#include "core/enex/xml_prepass.hpp"
#include "core/enex/xml_pull.hpp"
#include "core/json/base64.hpp"

namespace tarnix {
namespace {

constexpr std::array<std::string_view, 28> kAllowedElements = {
    "div",        "p",  "br", "b",  "strong", "i",  "em",    "u",     "s",  "pre", "code", "ul", "ol", "li",
    "blockquote", "h1", "h2", "h3", "h4",     "hr", "table", "tbody", "tr", "td",  "th",   "dl", "dt", "dd"};

// Compared exactly, so a type in other letter case or with parameters gives an attachment link
// instead of an image.
constexpr std::array<std::string_view, 6> kInlineImageTypes = {"image/png",  "image/gif",  "image/bmp",
                                                               "image/jpeg", "image/webp", "image/avif"};

constexpr std::string_view kEncryptedNotice =
    "<p>[Evernote encrypted section \xE2\x80\x94 password required in Evernote]</p>";
constexpr std::string_view kMissingAttachment = "[Missing attachment]";

bool is_allowed_element(std::string_view name) {
  return std::ranges::find(kAllowedElements, name) != kAllowedElements.end();
}

bool is_inline_image_type(std::string_view mime) {
  return std::ranges::find(kInlineImageTypes, mime) != kInlineImageTypes.end();
}

std::string base64_of_text(std::string_view text) {
  return json::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Attributes ordered by the bytes of their names; a later duplicate wins.
using AttributeTable = std::map<std::string, std::string, std::less<>>;

const std::string* find(const AttributeTable& table, std::string_view name) {
  auto it = table.find(name);
  return it == table.end() ? nullptr : &it->second;
}

class EnmlConverter {
 public:
  explicit EnmlConverter(const EnexResourceTable& resources) : resources_(resources) {}

  bool run(std::string_view enml) {
    // Attachments are most of a body; room for them all spares copying a
    // growing body again and again.
    std::size_t attachments = 0;
    for (const auto& [key, resource] : resources_) attachments += resource.data_base64.size() + 128;
    output_.reserve(enml.size() + attachments);
    auto prepared = enex::prepare_xml_input(enml, true);
    if (!prepared) return false;
    std::vector<std::string> open_at_end;
    if (convert(prepared->bytes(), 0, &open_at_end)) return true;
    // The list stays empty when the failure had another cause than input ending inside elements,
    // and adding end tags would not cure that.
    if (open_at_end.empty()) return false;
    // A body that ends inside elements converts as far as it goes. libxml2
    // refuses it, so it reads the body again with their end tags added, and
    // those ends are left out: the elements stay open in the output.
    std::string closed(prepared->bytes());
    // The names come innermost first: with b open inside div, the end of b is appended before that
    // of div.
    for (const std::string& name : open_at_end) closed += "</" + name + ">";
    output_.clear();
    close_stack_.clear();
    crypt_depth_ = 0;
    crypt_capture_.clear();
    // A section cut off inside en-crypt would be lost without a trace: such a
    // body keeps the fallback, which preserves it whole.
    return convert(closed, open_at_end.size(), nullptr) && crypt_depth_ == 0;
  }

  std::string take_output() {
    // Give back the room kept for attachments the body did not name.
    if (output_.capacity() > 2 * output_.size() + 4096) output_.shrink_to_fit();
    return std::move(output_);
  }

 private:
  bool open(enex::XmlPullReader& reader, std::string_view element) {
    std::string name(element);
    // Elements inside the section are only counted, so that their ends are not taken for the end
    // of the section.
    if (crypt_depth_ > 0) {
      ++crypt_depth_;
      return true;
    }
    auto read = reader.attributes();
    if (!read) return false;
    AttributeTable attributes;
    for (auto& [key, value] : *read) attributes[key] = std::move(value);

    if (name == "img") {
      open_image(attributes);
    } else if (name == "en-todo") {
      const std::string* checked = find(attributes, "checked");
      // Only the exact value "true" gives the ticked box; a missing attribute or another value
      // gives the empty one.
      output_ += checked != nullptr && *checked == "true" ? "\xE2\x98\x91 " : "\xE2\x98\x90 ";
      close_stack_.emplace_back();
    } else if (name == "en-crypt") {
      // This branch pushes nothing on close_stack_: close() sees a depth above 0 and finishes the
      // section without the stack.
      crypt_depth_ = 1;
      crypt_capture_ = "<en-crypt";
      for (const auto& [key, value] : attributes) {
        crypt_capture_ += ' ';
        crypt_capture_ += key;
        crypt_capture_ += "=\"";
        append_escaped_html_attribute(crypt_capture_, value);
        crypt_capture_ += '"';
      }
      crypt_capture_ += '>';
    } else if (name == "en-media") {
      open_media(attributes);
    } else {
      const std::string* style = find(attributes, "style");
      // The renaming comes before the link and list tests, so the closing string is built from
      // "pre" as well, whatever the element was called.
      if (style != nullptr && style->find("en-codeblock") != std::string::npos) name = "pre";
      if (name == "a") {
        const std::string* href = find(attributes, "href");
        if (href != nullptr && is_allowed_enex_link(*href)) {
          output_ += "<a href=\"";
          append_escaped_html_attribute(output_, *href);
          output_ += "\">";
          close_stack_.emplace_back("</a>");
        } else {
          // A link that is not allowed loses its tags, while its text still reaches the output.
          close_stack_.emplace_back();
        }
      } else if (is_allowed_element(name)) {
        output_ += '<';
        output_ += name;
        output_ += '>';
        // HTML has no end tag for these two, but the reader still reports an end, and that end
        // must find an entry to pop.
        if (name == "br" || name == "hr") {
          close_stack_.emplace_back();
        } else {
          close_stack_.push_back("</" + name + ">");
        }
      } else {
        // An element outside the list is dropped but its text and children are kept; the empty
        // entry keeps the stack in step with the ends.
        close_stack_.emplace_back();
      }
    }
    return true;
  }

  // Converts `bytes` whose last `added_ends` end tags are not the body's own.
  // Ends are held back until the next other event so that those last ones can
  // be dropped. On failure `open_at_end` (when given) receives the reader's.
  bool convert(std::string_view bytes, std::size_t added_ends, std::vector<std::string>* open_at_end) {
    enex::XmlPullReader reader(bytes);
    enex::XmlEvent event;
    std::size_t held_ends = 0;
    const auto close_held = [&](std::size_t count) {
      for (; count > 0; --count) close();
    };
    for (;;) {
      auto more = reader.next(event);
      if (!more) {
        if (open_at_end != nullptr) *open_at_end = reader.open_at_end();
        return false;
      }
      if (!*more) {
        // With fewer ends held than were added, some other event came after an added tag, and the
        // added ones can no longer be told from the body's own.
        if (held_ends < added_ends) return false;
        // For a body that closes its last i but leaves div open, two ends are held and one was
        // added, so only i is closed.
        close_held(held_ends - added_ends);
        return true;
      }
      if (event.kind == enex::XmlEventKind::End) {
        ++held_ends;
        continue;
      }
      // A start or a text shows that the held ends were not the last ones, and they must be
      // written before the new content.
      close_held(held_ends);
      held_ends = 0;
      if (event.kind == enex::XmlEventKind::Start) {
        if (!open(reader, event.name)) return false;
      } else {
        append_escaped_html_attribute(crypt_depth_ > 0 ? crypt_capture_ : output_, event.text);
      }
    }
  }

  void open_image(const AttributeTable& attributes) {
    const std::string* src = find(attributes, "src");
    // Only an image embedded in the body stays an image. Another source gives a bracketed label
    // and, if the link is allowed, a link to follow by hand.
    if (src != nullptr && src->size() >= 11 && src->starts_with("data:image/")) {
      output_ += "<img src=\"";
      append_escaped_html_attribute(output_, *src);
      output_ += "\">";
    } else {
      const std::string* alt = find(attributes, "alt");
      output_ += "<span>[";
      append_escaped_html_attribute(output_, alt != nullptr ? std::string_view(*alt) : "External image");
      output_ += "]</span>";
      if (src != nullptr && is_allowed_enex_link(*src)) {
        output_ += "<a href=\"";
        append_escaped_html_attribute(output_, *src);
        output_ += "\">Image source</a>";
      }
    }
    close_stack_.emplace_back();
  }

  void open_media(const AttributeTable& attributes) {
    std::string key;
    if (const std::string* hash = find(attributes, "hash")) {
      key = *hash;
      // The table is keyed by lower-case hexadecimal, so a hash written in capitals would not be
      // found without this.
      for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
    }
    auto it = resources_.find(key);
    if (it == resources_.end()) {
      output_ += kMissingAttachment;
    } else if (is_inline_image_type(it->second.mime)) {
      output_ += "<img alt=\"";
      append_escaped_html_attribute(output_, it->second.file_name);
      output_ += "\" src=\"data:";
      // The type needs no escaping here, since it has just matched an entry of kInlineImageTypes.
      output_ += it->second.mime;
      output_ += ";base64,";
      output_ += it->second.data_base64;
      output_ += "\">";
    } else {
      output_ += build_attachment_link(it->second.file_name, it->second.mime, it->second.data_base64);
    }
    close_stack_.emplace_back();
  }

  void close() {
    if (crypt_depth_ == 0) {
      if (!close_stack_.empty()) {
        output_ += close_stack_.back();
        close_stack_.pop_back();
      }
      return;
    }
    // Only the end that brings the depth to 0 belongs to en-crypt itself; with one nested element
    // the depth goes 2, 1, 0.
    if (--crypt_depth_ > 0) return;
    crypt_capture_ += "</en-crypt>";
    output_ += kEncryptedNotice;
    output_ += build_attachment_link("Evernote-encrypted-section.enml", "application/xml",
                                     base64_of_text(crypt_capture_));
  }

  // Held by reference, so the table must outlive the converter.
  const EnexResourceTable& resources_;
  std::string output_;
  std::vector<std::string> close_stack_;
  // 0 outside an encrypted section, 1 directly inside it, and one more for each nested element.
  std::size_t crypt_depth_ = 0;
  std::string crypt_capture_;
};

}  // namespace

std::string build_attachment_link(std::string_view file_name, std::string_view mime,
                                  std::string_view data_base64) {
  std::string out;
  // The name is written twice. Escaping can exceed this estimate, which costs a reallocation and
  // nothing else.
  out.reserve(data_base64.size() + 2 * file_name.size() + mime.size() + 64);
  out += "<a data-attachment=\"";
  append_escaped_html_attribute(out, file_name);
  out += "\" href=\"data:";
  append_escaped_html_attribute(out, mime);
  out += ";base64,";
  out += data_base64;
  out += "\">\xE2\x86\xB3 ";
  append_escaped_html_attribute(out, file_name);
  out += "</a>";
  return out;
}

std::optional<std::string> convert_enml_to_html(std::string_view enml, const EnexResourceTable& resources) {
  // An empty body is a valid empty note, whereas the reader would refuse it and turn it into a
  // failure.
  if (enml.empty()) return std::string();
  EnmlConverter converter(resources);
  if (!converter.run(enml)) return std::nullopt;
  return converter.take_output();
}

}  // namespace tarnix
