/*
 * Converts the inner and the sealed pairing document to and from JSON, and gives each a debug
 * text. Reading is driven by tables that pair a key with its presence rule and a field reader; the
 * overloads for bytes parse the text and pass the node to the overloads for nodes. A value built
 * from an inner document carries its secrets as ordinary strings, which scrub_inner_document_value
 * zeroes in place.
 */
#include "core/pairing/pairing_documents.hpp"

#include "core/json/debug_form.hpp"
#include "core/json/reader.hpp"
#include "core/json/record_reader.hpp"
#include "core/json/writer.hpp"

namespace tarnix {
namespace {

using json::Field;
using json::Node;
using json::Presence;
using json::Status;

// Null clears the secret and counts as success; any other value that is not a string is a type
// error.
Status read_opt_secret(Node node, std::optional<SecureString>& out) {
  if (node.is_null()) {
    out.reset();
    return {};
  }
  if (!node.is_string()) return std::unexpected(node.invalid_type("a string"));
  out.emplace(node.string());
  return {};
}

// The keys must match those written by inner_document_to_value. Only vaultKey may be absent.
constexpr Field<InnerDocument> kInnerFields[] = {
    {"v", Presence::required, [](Node n, InnerDocument& d) { return json::read(n, d.v); }},
    {"vaultID", Presence::required, [](Node n, InnerDocument& d) { return json::read(n, d.vault_id); }},
    {"vaultKey", Presence::optional,
     [](Node n, InnerDocument& d) { return read_opt_secret(n, d.vault_key); }},
    {"s3", Presence::required,
     [](Node n, InnerDocument& d) { return json::read_with(n, d.s3, read_s3_wire_config); }},
};

// The keys must match those written by sealed_document_to_value.
constexpr Field<SealedDocument> kSealedFields[] = {
    {"v", Presence::required, [](Node n, SealedDocument& d) { return json::read(n, d.v); }},
    {"mode", Presence::required, [](Node n, SealedDocument& d) { return json::read(n, d.mode); }},
    {"iter", Presence::required, [](Node n, SealedDocument& d) { return json::read(n, d.iter); }},
    {"salt", Presence::required, [](Node n, SealedDocument& d) { return json::read(n, d.salt); }},
    {"nonce", Presence::required, [](Node n, SealedDocument& d) { return json::read(n, d.nonce); }},
    {"ciphertext", Presence::required, [](Node n, SealedDocument& d) { return json::read(n, d.ciphertext); }},
};

}  // namespace

json::Value inner_document_to_value(const InnerDocument& document) {
  json::Value v;
  v.set("v", json::Value::from_u64(document.v));
  v.set("vaultID", document.vault_id);
  // Without a key the member is left out, not written as null; the reader accepts both forms.
  if (document.vault_key) v.set("vaultKey", document.vault_key->view());
  v.set("s3", s3_wire_config_to_value(document.s3));
  return v;
}

namespace {
void scrub_text(json::Value* value) noexcept {
  // Null and values that are not strings are passed over, so the result of find can be handed in
  // directly.
  if (value == nullptr) return;
  if (std::string* text = value->if_string()) {
    // The whole capacity is zeroed, not just the current length, to cover bytes left from a longer
    // text. It comes before clear, which only resets the length.
    secure_zero(text->data(), text->capacity());
    text->clear();
  }
}
}  // namespace

// Covers the vault key and the bucket secret; a new secret field in the document needs its own
// line here.
void scrub_inner_document_value(json::Value& value) noexcept {
  scrub_text(value.find("vaultKey"));
  if (json::Value* s3 = value.find("s3")) scrub_text(s3->find("secretAccessKey"));
}

json::Value sealed_document_to_value(const SealedDocument& document) {
  json::Value v;
  v.set("v", json::Value::from_u64(document.v));
  v.set("mode", document.mode);
  v.set("iter", json::Value::from_u64(document.iter));
  v.set("salt", document.salt);
  v.set("nonce", document.nonce);
  v.set("ciphertext", document.ciphertext);
  return v;
}

std::expected<InnerDocument, json::ReadError> read_inner_document(Node node) {
  return json::read_record<InnerDocument>(node, "InnerDocument", kInnerFields);
}

std::expected<SealedDocument, json::ReadError> read_sealed_document(Node node) {
  return json::read_record<SealedDocument>(node, "SealedDocument", kSealedFields);
}

std::expected<InnerDocument, json::ReadError> read_inner_document(std::span<const std::uint8_t> bytes) {
  // The parsed copy of the vault key and the bucket secret is zeroed with the document.
  return json::read_json<InnerDocument>(bytes, static_cast<json::ReadFn<InnerDocument>>(read_inner_document),
                                        json::ReadOptions{.wipe_strings = true});
}

// The cast picks the node overload, as the bare name is ambiguous. Unlike the inner document, this
// one asks for no wiping of parsed strings.
std::expected<SealedDocument, json::ReadError> read_sealed_document(std::span<const std::uint8_t> bytes) {
  return json::read_json<SealedDocument>(bytes,
                                         static_cast<json::ReadFn<SealedDocument>>(read_sealed_document));
}

// Shows whether a vault key is present, never its text.
std::string debug_inner_document(const InnerDocument& document) {
  return json::DebugForm("InnerDocument")
      .unsigned_number("v", document.v)
      .text("vault_id", document.vault_id)
      .raw("vault_key", document.vault_key ? "Some(<redacted>)" : "None")
      .raw("s3", debug_s3_wire_config(document.s3))
      .finish();
}

// Prints every field in full, the ciphertext included, so a plaintext secret added to this
// document would show up here.
std::string debug_sealed_document(const SealedDocument& document) {
  return json::DebugForm("SealedDocument")
      .unsigned_number("v", document.v)
      .text("mode", document.mode)
      .unsigned_number("iter", document.iter)
      .text("salt", document.salt)
      .text("nonce", document.nonce)
      .text("ciphertext", document.ciphertext)
      .finish();
}

}  // namespace tarnix
