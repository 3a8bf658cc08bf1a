/*
 * Reads the XML answers of a bucket, and the numbers and dates inside them, into plain records.
 * Both listing parsers share one walk that hands over an element's text when it closes; they fill
 * a single entry and store it when its own element ends. A listing that does not read gives an
 * error and no partial page, whereas an error document gives whatever was found before it broke.
 * Unreadable numbers in a listing become 0 instead of failing the page.
 */
#include "core/s3/s3_xml.hpp"

#include <charconv>
#include <chrono>
#include <limits>

#include "core/s3/s3_settings.hpp"
#include "core/s3/sigv4.hpp"
#include "core/s3/xml_pull_reader.hpp"

namespace tarnix {
namespace {

using Event = XmlPullReader::Event;

CoreError invalid_xml() {
  return CoreError(CoreErrorKind::S3InvalidXml);
}

// A decimal number with an optional leading "+" (and "-" when signed); none
// for empty, malformed or out-of-range text.
template <class T>
std::optional<T> parse_decimal(std::string_view text, bool allow_minus) {
  // std::from_chars takes no "+", so it is removed here. A digit must follow, or "+-5" could be
  // read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  } else if (!text.empty() && text.front() == '-' && !allow_minus) {
    return std::nullopt;
  }
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test refuses trailing text such as "12x"; a number too large for the type is refused
  // through ec.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The element directly enclosing the one that closes (the stack holds the
// closing element on top).
std::string_view parent_of_top(const std::vector<std::string>& stack) {
  return stack.size() >= 2 ? std::string_view(stack[stack.size() - 2]) : std::string_view{};
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Walks a listing: `on_start(name)` at each opening element and
// `on_end(name, parent, text)` at each closing one, with the element's text
// (CDATA sections count only when `with_cdata`: a part listing skips them).
// False when the document does not read.
template <class OnStart, class OnEnd>
bool walk_s3_list_xml(std::span<const std::uint8_t> body, bool with_cdata, OnStart&& on_start,
                      OnEnd&& on_end) {
  XmlPullReader reader(body);
  std::vector<std::string> stack;
  std::string buffer;
  while (true) {
    switch (reader.next()) {
      case Event::StartTag:
        stack.emplace_back(reader.name());
        on_start(reader.name());
        // Text is gathered since the latest tag, so an element without children gets its full
        // text, even in several pieces, without the indentation before it.
        buffer.clear();
        break;
      case Event::CData:
        if (with_cdata) buffer += reader.text();
        break;
      case Event::Text:
        buffer += reader.text();
        break;
      case Event::EmptyTag:
        // An empty tag calls neither callback, so an empty Size tag leaves the field as it was.
        buffer.clear();
        break;
      case Event::EndTag:
        // Called before the pop: the parent's name is a view into the stack and is found just
        // below the closing element.
        on_end(reader.name(), parent_of_top(stack), buffer);
        if (!stack.empty()) stack.pop_back();
        buffer.clear();
        break;
      case Event::Ignored:
        break;
      case Event::End:
        return true;
      case Event::Undecodable:
      case Event::Error:
        // Undecodable text fails the whole listing, unlike in read_s3_error_document, which skips
        // it.
        return false;
    }
  }
}

}  // namespace

std::optional<std::int64_t> parse_s3_signed_decimal(std::string_view text) {
  return parse_decimal<std::int64_t>(text, true);
}

std::optional<std::uint64_t> parse_s3_unsigned_decimal(std::string_view text) {
  return parse_decimal<std::uint64_t>(text, false);
}

std::expected<ListObjectsPage, CoreError> parse_list_objects_xml(std::span<const std::uint8_t> body) {
  ListObjectsPage page;
  ListedObject entry;
  auto on_start = [&](std::string_view name) {
    if (name == "Contents") entry = ListedObject{};
  };
  auto on_end = [&](std::string_view name, std::string_view parent, const std::string& text) {
    const std::string_view trimmed = trim_s3_text(text);
    if (parent == "Contents" && name == "Key") {
      // The key stays untrimmed, as white space may be part of an object's name.
      entry.name = text;
    } else if (parent == "Contents" && name == "Size") {
      entry.size = parse_s3_signed_decimal(trimmed).value_or(0);
    } else if (parent == "Contents" && name == "ETag") {
      entry.etag = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
    } else if (parent == "Contents" && name == "LastModified") {
      entry.last_modified_ms = parse_rfc3339_millis(trimmed);
    } else if (parent == "CommonPrefixes" && name == "Prefix") {
      // The parent test keeps out the listing's own Prefix element, which repeats the requested
      // prefix.
      page.common_prefixes.push_back(text);
    } else if (name == "Contents") {
      // An entry without a key is dropped. The reset below leaves no field of this entry to the
      // next one.
      if (!entry.name.empty()) page.contents.push_back(std::move(entry));
      entry = ListedObject{};
    } else if (name == "IsTruncated") {
      page.is_truncated = ascii_iequals(trimmed, "true");
    } else if (name == "NextContinuationToken") {
      if (!trimmed.empty()) page.next_continuation_token = std::string(trimmed);
    }
  };
  if (!walk_s3_list_xml(body, true, on_start, on_end)) return std::unexpected(invalid_xml());
  return page;
}

std::expected<ListPartsPage, CoreError> parse_list_parts_xml(std::span<const std::uint8_t> body) {
  ListPartsPage page;
  UploadedPart part;
  auto on_start = [&](std::string_view name) {
    if (name == "Part") part = UploadedPart{};
  };
  auto on_end = [&](std::string_view name, std::string_view parent, const std::string& text) {
    const std::string_view trimmed = trim_s3_text(text);
    if (parent == "Part" && name == "PartNumber") {
      // 0 stands for an unreadable number, and such a part is dropped when its element closes; S3
      // counts parts from 1.
      part.part = parse_decimal<std::uint32_t>(trimmed, false).value_or(0);
    } else if (parent == "Part" && name == "ETag") {
      part.etag = std::string(trimmed);
    } else if (parent == "Part" && name == "Size") {
      part.size = parse_s3_unsigned_decimal(trimmed).value_or(0);
    } else if (name == "Part") {
      if (part.part != 0) page.parts.push_back(std::move(part));
      part = UploadedPart{};
    } else if (name == "IsTruncated") {
      page.is_truncated = ascii_iequals(trimmed, "true");
    } else if (name == "NextPartNumberMarker") {
      if (!trimmed.empty()) page.next_part_number_marker = std::string(trimmed);
    }
  };
  if (!walk_s3_list_xml(body, false, on_start, on_end)) return std::unexpected(invalid_xml());
  return page;
}

S3ErrorDocument read_s3_error_document(std::span<const std::uint8_t> body) {
  S3ErrorDocument document;
  if (body.empty()) return document;
  XmlPullReader reader(body);
  std::string collected;
  while (true) {
    switch (reader.next()) {
      case Event::StartTag:
        // Clearing at both kinds of tag leaves Code and Message just their own text; they are
        // matched at any depth, and a later one replaces an earlier one.
        collected.clear();
        break;
      case Event::Text:
      case Event::CData:
        collected += reader.text();
        break;
      case Event::EndTag: {
        const std::string_view trimmed = trim_s3_text(collected);
        if (!trimmed.empty() && reader.name() == "Code") document.code = std::string(trimmed);
        if (!trimmed.empty() && reader.name() == "Message") document.message = std::string(trimmed);
        collected.clear();
        break;
      }
      case Event::Undecodable:  // a text that does not unescape is skipped
      case Event::EmptyTag:
      case Event::Ignored:
        break;
      case Event::End:
      case Event::Error:
        // The body may have been cut at kS3ErrorBodyLimit, so a read error still gives the code
        // and message found before the cut.
        return document;
    }
  }
}

std::optional<std::string> read_xml_element_text(std::span<const std::uint8_t> body, std::string_view name) {
  XmlPullReader reader(body);
  std::size_t depth = 0;  // open elements inside the wanted one, itself included
  std::string collected;
  while (true) {
    switch (reader.next()) {
      case Event::StartTag:
        // Once inside the wanted element every start tag counts, so only its own end tag brings
        // the depth back to 0. Text of nested elements is joined in.
        if (depth > 0 || reader.name() == name) ++depth;
        break;
      case Event::EmptyTag:
        // An empty element is found but blank, which differs from none, the answer when the name
        // does not appear.
        if (depth == 0 && reader.name() == name) return std::string{};
        break;
      case Event::Text:
        if (depth > 0) collected += reader.text();
        break;
      case Event::EndTag:
        if (depth > 0 && --depth == 0) return std::string(trim_s3_text(collected));
        break;
      case Event::CData:
      case Event::Ignored:
        break;
      case Event::Undecodable:
      case Event::End:
      case Event::Error:
        // Undecodable text before the match is complete gives none, even when it lies outside the
        // wanted element.
        return std::nullopt;
    }
  }
}

std::optional<std::int64_t> parse_rfc3339_millis(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM); "T" and "Z" in either case.
  auto digits = [&text](std::size_t at, std::size_t count) -> std::optional<int> {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  // 20 is the length of the shortest form, a date and time to the second with "Z"; it keeps the
  // fixed positions up to 19 in range.
  if (text.size() < 20) return std::nullopt;
  const auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  const auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' ||
      text[16] != ':')
    return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(*year),
                                        std::chrono::month(static_cast<unsigned>(*month)),
                                        std::chrono::day(static_cast<unsigned>(*day))};
  // A second of 60 is let in for leap seconds and counts as the first second of the next minute;
  // ok() refuses days such as 30 February.
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  std::size_t at = 19;
  std::int64_t nanos = 0;
  if (text[at] == '.') {
    ++at;
    const std::size_t start = at;
    std::int64_t scale = 100'000'000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // ".25" gives 200,000,000 + 50,000,000 nanoseconds. After nine digits the scale is 0, so
      // further digits are accepted but add nothing.
      nanos += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  if (at >= text.size()) return std::nullopt;
  int offset_minutes = 0;
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    const auto oh = digits(at + 1, 2), om = digits(at + 4, 2);
    if (!oh || !om || at + 3 >= text.size() || text[at + 3] != ':' || *oh > 23 || *om > 59)
      return std::nullopt;
    // The offset is later subtracted to reach UTC: 12:00+02:00 has an offset of 120 minutes and
    // becomes 10:00.
    offset_minutes = (*oh * 60 + *om) * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days(ymd).time_since_epoch().count();
  const std::int64_t seconds =
      days * 86'400 + *hour * 3'600 + *minute * 60 + *second - static_cast<std::int64_t>(offset_minutes) * 60;
  // Milliseconds of the nanosecond count, truncated toward zero as a whole.
  const std::int64_t sub_ms = seconds < 0 ? (nanos + 999'999) / 1'000'000 : nanos / 1'000'000;
  // Before 1970 sub_ms is rounded up: one nanosecond past second -1 is -999.999999 ms, and -1,000
  // + 1 gives -999, as truncation toward zero does.
  return seconds * 1'000 + sub_ms;
}

}  // namespace tarnix
