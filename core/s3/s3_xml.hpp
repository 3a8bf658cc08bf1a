#pragma once
// The readers of the bucket's XML answers. All of them stand on one pull
// reader that never loads a DTD, never substitutes an entity and never
// touches the network.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/media/media_index.hpp"
#include "core/s3/listed_object.hpp"
#include "core/vault/core_error.hpp"

namespace tarnix {

// One parsed ListObjectsV2 answer.
struct ListObjectsPage {
  std::vector<ListedObject> contents;  // names are bucket keys
  std::vector<std::string> common_prefixes;
  std::optional<std::string> next_continuation_token;
  bool is_truncated = false;
};

// One parsed ListParts answer.
struct ListPartsPage {
  std::vector<UploadedPart> parts;
  std::optional<std::string> next_part_number_marker;
  bool is_truncated = false;
};

// The code and message of an S3 error document (each none when absent).
struct S3ErrorDocument {
  std::optional<std::string> code;
  std::optional<std::string> message;
};

// S3InvalidXml for malformed XML, a mismatched end tag or undecodable text.
std::expected<ListObjectsPage, CoreError> parse_list_objects_xml(std::span<const std::uint8_t> body);
std::expected<ListPartsPage, CoreError> parse_list_parts_xml(std::span<const std::uint8_t> body);
// Never fails: what was found before a fault stands.
S3ErrorDocument read_s3_error_document(std::span<const std::uint8_t> body);
// The trimmed text of the first element with this local name, or none.
std::optional<std::string> read_xml_element_text(std::span<const std::uint8_t> body, std::string_view name);

// Decimal numbers as the answers carry them: an optional leading "+" (and
// "-" for the signed form); none for empty, malformed or out-of-range text.
std::optional<std::int64_t> parse_s3_signed_decimal(std::string_view text);
std::optional<std::uint64_t> parse_s3_unsigned_decimal(std::string_view text);

// Milliseconds since the Unix epoch of an RFC 3339 date-time with its offset
// (nanoseconds truncated); none when unreadable.
std::optional<std::int64_t> parse_rfc3339_millis(std::string_view text);

}  // namespace tarnix
