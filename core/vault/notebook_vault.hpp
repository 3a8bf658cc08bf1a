// The vault document record (vault files, exported vaults, the bucket
// checkpoint) and its JSON form.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/json/node.hpp"
#include "core/json/read_error.hpp"
#include "core/json/value.hpp"
#include "core/json/vault_id.hpp"
#include "core/util/large_bytes.hpp"

namespace tarnix {

using VaultId = json::VaultId;

struct NotebookVault {
  std::int32_t version = 1;
  VaultId id;
  std::vector<std::uint8_t> recovery;                        // vault key sealed under the recovery key
  LargeBytes payload;                                        // notebook sealed under the vault key
  std::optional<std::vector<std::uint8_t>> sealed_recovery;  // recovery secret sealed under the vault key

  friend bool operator==(const NotebookVault&, const NotebookVault&) = default;
};

// Value path: {"version", "id" (upper-case), "recovery", "payload", "sealedRecovery" when present}.
json::Value notebook_vault_to_value(const NotebookVault& vault);

// Record reader (object or array form); serves bytes, text and in-memory values.
std::expected<NotebookVault, json::ReadError> read_notebook_vault(json::Node node);
std::expected<NotebookVault, json::ReadError> read_notebook_vault(std::span<const std::uint8_t> bytes);
std::expected<NotebookVault, json::ReadError> read_notebook_vault_text(std::string_view text);
std::expected<NotebookVault, json::ReadError> read_notebook_vault_value(const json::Value& value);

}  // namespace tarnix
