/*
 * Adapts the member readers, which fill an output argument and return a `Status`, to functions
 * that return either the value or the error. On failure the error is moved out and the local
 * output is dropped.
 */
#include "core/json/field_codecs.hpp"

#include "core/json/base64.hpp"
#include "core/json/record_reader.hpp"

namespace tarnix::json {

Value write_base64_bytes(std::span<const std::uint8_t> bytes) {
  return Value(encode_base64(bytes));
}

Value write_optional_base64_bytes(const std::optional<std::vector<std::uint8_t>>& bytes) {
  // A default `Value` is null; a present but empty byte string takes the other path and stays a
  // string.
  if (!bytes) return Value();
  return write_base64_bytes(*bytes);
}

std::expected<std::vector<std::uint8_t>, ReadError> read_base64_bytes(Node node) {
  std::vector<std::uint8_t> out;
  if (Status s = read_base64(node, out); !s) return std::unexpected(std::move(s.error()));
  return out;
}

std::expected<std::optional<std::vector<std::uint8_t>>, ReadError> read_optional_base64_bytes(Node node) {
  std::optional<std::vector<std::uint8_t>> out;
  if (Status s = read_opt_base64(node, out); !s) return std::unexpected(std::move(s.error()));
  return out;
}

std::expected<VaultId, ReadError> deserialize_vault_id(Node node) {
  VaultId id;
  if (Status s = read(node, id); !s) return std::unexpected(std::move(s.error()));
  return id;
}

std::expected<VaultId, ReadError> deserialize_vault_id_wire(const Value& value) {
  // The temporary `Node` only points at `value`, so nothing is copied to read it.
  return deserialize_vault_id(Node(value));
}

}  // namespace tarnix::json
