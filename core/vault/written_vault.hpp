// The vault document in the exact layout encode_vault_document writes,
// read without the general JSON reader: whole, or as it arrives in parts
// (a large file read a bit at a time, its payload decoded on the way).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/base64.hpp"
#include "core/util/secure.hpp"
#include "core/vault/notebook_vault.hpp"

namespace tarnix {

// The document when `text` is exactly in the written layout; none for any
// other form (which takes the general road and gets its own verdict there).
// What this accepts, the general road reads to the same record.
std::optional<NotebookVault> read_written_vault_document(std::string_view text);

// The same reading fed in parts: accepts exactly what
// read_written_vault_document accepts, wherever the parts are cut. The
// payload is decoded straight into the document as its text arrives; only
// the short head and the members after the payload are held as text.
class WrittenVaultReader {
 public:
  // `size`: the length of the whole text, when known, to reserve the payload.
  explicit WrittenVaultReader(std::uint64_t size);
  WrittenVaultReader(const WrittenVaultReader&) = delete;
  WrittenVaultReader& operator=(const WrittenVaultReader&) = delete;

  // False once the text is known not to be in the written layout.
  bool feed(std::span<const std::uint8_t> part);
  // The document, when the text fed is whole and in the written layout.
  std::optional<NotebookVault> finish();

 private:
  enum class Stage { Head, Payload, Rest, Failed };
  bool feed_text(std::string_view part);
  bool fail();

  Stage stage_ = Stage::Head;
  NotebookVault vault_;
  json::EscapedBase64Decoder payload_;
  // Zeroed when freed, as the whole file's bytes were before.
  SecureString::Storage head_;
  SecureString::Storage rest_;
};

}  // namespace tarnix
