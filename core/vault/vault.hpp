// Vault documents: creating them, opening and resealing the payload,
// recovering the key from a recovery secret, the recovery backup, the
// fingerprint, and reading and writing the stored bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/notebook_state.hpp"
#include "core/util/random.hpp"
#include "core/util/secure.hpp"
#include "core/vault/core_error.hpp"
#include "core/vault/notebook_vault.hpp"
#include "core/vault/recovery.hpp"
#include "core/vault/vault_key.hpp"

namespace tarnix {

inline constexpr std::int32_t kVaultVersion = 1;
// Largest vault file read or written: 128 MiB.
inline constexpr std::uint64_t kVaultFileLimit = 134'217'728;

// A random (version 4) UUID.
VaultId new_vault_id(RandomSource& random = system_random());

// The 32-byte recovery key: HKDF-SHA-256 of the material with the vault's
// recovery salt and info labels.
SecureBytes derive_recovery_key(std::span<const std::uint8_t> material, const VaultId& id);

// A new vault for `recovery_text` (a phrase or legacy code as the user typed it).
std::expected<NotebookVault, CoreError> create_vault_document(std::span<const std::uint8_t> payload,
                                                              const VaultKey& key,
                                                              std::string_view recovery_text,
                                                              RandomSource& random = system_random());

struct NewVault {
  SecureString phrase;
  NotebookVault vault;
};
std::expected<NewVault, CoreError> create_vault_with_new_phrase(std::span<const std::uint8_t> payload,
                                                                const VaultKey& key,
                                                                RandomSource& random = system_random());

// The payload plaintext (the notebook's JSON bytes).
std::expected<SecureBytes, CoreError> open_vault_payload(const NotebookVault& vault, const VaultKey& key);
std::expected<NotebookVault, CoreError> reseal_vault_payload(const NotebookVault& vault,
                                                             std::span<const std::uint8_t> payload,
                                                             const VaultKey& key,
                                                             RandomSource& random = system_random());

// The notebook's JSON (the bytes write_notebook_state_json gives) sealed as
// the payload while it is written: the whole text is never held at once.
// `size_hint` is about its length (0: estimated from the notebook); its
// length is left in `text_size` when given.
std::expected<NotebookVault, CoreError> reseal_vault_notebook(const NotebookVault& vault,
                                                              const NotebookState& notebook,
                                                              const VaultKey& key, std::size_t size_hint,
                                                              std::size_t* text_size = nullptr,
                                                              RandomSource& random = system_random());

std::expected<VaultKey, CoreError> unlock_with_recovery(const NotebookVault& vault,
                                                        std::string_view recovery_text);
std::expected<NotebookVault, CoreError> verify_recovery_and_store_backup(
    const NotebookVault& vault, std::string_view recovery_text, const VaultKey& key,
    RandomSource& random = system_random());

std::expected<std::optional<SecureString>, CoreError> reveal_recovery_text(const NotebookVault& vault,
                                                                           const VaultKey& key);
std::expected<std::optional<std::vector<SecureString>>, CoreError> reveal_recovery_words(
    const NotebookVault& vault, const VaultKey& key);

// Four groups of four upper-case hex digits joined by " · ".
std::string vault_fingerprint(const NotebookVault& vault, const VaultKey& key);

// Canonical JSON with "/" escaped.
std::expected<std::string, CoreError> encode_vault_document(const NotebookVault& vault);
// The same bytes handed to `put` in pieces of about a mebibyte, so that a
// large document is never held whole; stops at the first piece `put`
// refuses, and then answers false.
bool encode_vault_document_in_pieces(const NotebookVault& vault,
                                     const std::function<bool(std::string_view piece)>& put);
// The length encode_vault_document would give; `unescaped_only` counts each
// "\/" as one character, the least it can be, without encoding anything.
std::size_t encoded_vault_document_size(const NotebookVault& vault, bool unescaped_only = false);
std::expected<NotebookVault, CoreError> parse_vault_document(std::span<const std::uint8_t> bytes);
std::expected<NotebookVault, CoreError> parse_vault_document(std::string_view bytes);
// Reads at most kVaultFileLimit bytes; other read failures than a wrong
// version are NotAVaultFile.
std::expected<NotebookVault, CoreError> read_vault_file(const std::filesystem::path& path);

// "Tarnixleaf Vault 2026-01-02.tarnixvault"
std::string default_export_file_name(std::chrono::year_month_day date);
std::string default_export_file_name_today();

}  // namespace tarnix
