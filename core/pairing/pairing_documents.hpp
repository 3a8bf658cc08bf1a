#pragma once
// The two pairing documents: the plain one (vault id, optional vault key,
// bucket settings with their secret) and the form sealed under a pairing PIN.
//
// Written as in-memory values that the pairing code hands to the canonical
// writer with "/" escaping off; read from bytes with the ordinary strict
// reader (member order, white space and "\/" are free on input). The base64
// members are held as text here; the pairing code encodes and checks them.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "core/json/node.hpp"
#include "core/json/read_error.hpp"
#include "core/json/value.hpp"
#include "core/s3/settings_records.hpp"
#include "core/util/secure.hpp"

namespace tarnix {

struct InnerDocument {
  std::uint32_t v = 0;
  std::string vault_id;                   // hyphenated UUID text, as read
  std::optional<SecureString> vault_key;  // base64 of the vault key; zeroed on release
  S3WireConfig s3;

  friend bool operator==(const InnerDocument&, const InnerDocument&) = default;
};

struct SealedDocument {
  std::uint32_t v = 0;
  std::string mode;  // "full" or "sync"
  std::uint32_t iter = 0;
  std::string salt;
  std::string nonce;
  std::string ciphertext;

  friend bool operator==(const SealedDocument&, const SealedDocument&) = default;
};

// {"v", "vaultID", "vaultKey" (only when present), "s3"}.
json::Value inner_document_to_value(const InnerDocument& document);
// Zeroes the vault key and the bucket secret inside a value made by
// inner_document_to_value, once its canonical text has been written (the
// value's texts are ordinary strings, freed without zeroing otherwise).
void scrub_inner_document_value(json::Value& value) noexcept;
// {"v", "mode", "iter", "salt", "nonce", "ciphertext"}.
json::Value sealed_document_to_value(const SealedDocument& document);

// Object or array form on a node.
std::expected<InnerDocument, json::ReadError> read_inner_document(json::Node node);
std::expected<SealedDocument, json::ReadError> read_sealed_document(json::Node node);

// Whole byte buffers: one record, then only white space.
std::expected<InnerDocument, json::ReadError> read_inner_document(std::span<const std::uint8_t> bytes);
std::expected<SealedDocument, json::ReadError> read_sealed_document(std::span<const std::uint8_t> bytes);

// Diagnostic texts; the vault key and the bucket secret show as "<redacted>".
std::string debug_inner_document(const InnerDocument& document);
std::string debug_sealed_document(const SealedDocument& document);

}  // namespace tarnix
