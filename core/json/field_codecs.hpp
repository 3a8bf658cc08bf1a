#pragma once
// The two member encodings of the stored documents as single operations:
// byte strings as padded standard base64 text, vault identifiers as UUID text.
// Record field tables may use these or the `read_base64`/`read(Node, VaultId&)`
// member readers of record_reader.hpp; both behave the same.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core/json/node.hpp"
#include "core/json/read_error.hpp"
#include "core/json/value.hpp"
#include "core/json/vault_id.hpp"

namespace tarnix::json {

// A string value holding the padded standard base64 text of the bytes.
Value write_base64_bytes(std::span<const std::uint8_t> bytes);
// null when absent, else as write_base64_bytes (record writers skip absent
// optional members, so this null is never stored).
Value write_optional_base64_bytes(const std::optional<std::vector<std::uint8_t>>& bytes);

// A JSON string decoded by decode_base64_lenient; the decoder's fault
// description becomes the error message. Other JSON types: invalid type.
std::expected<std::vector<std::uint8_t>, ReadError> read_base64_bytes(Node node);
// null gives absent; anything else as read_base64_bytes (an empty string is a
// present empty byte string).
std::expected<std::optional<std::vector<std::uint8_t>>, ReadError> read_optional_base64_bytes(Node node);

// A JSON string holding a vault identifier in any accepted form (see VaultId::parse).
std::expected<VaultId, ReadError> deserialize_vault_id(Node node);
// The same, from an in-memory value (no positions in the error).
std::expected<VaultId, ReadError> deserialize_vault_id_wire(const Value& value);

}  // namespace tarnix::json
