#pragma once
// What every sync engine operation of one run receives.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json/vault_id.hpp"
#include "core/s3/sync_store.hpp"
#include "core/sync/sync_runner.hpp"
#include "core/vault/core_error.hpp"
#include "core/vault/vault_key.hpp"

namespace tarnix {

// Sealed bytes one push or one pull may read, and plaintext one pull may expand.
inline constexpr std::uint64_t kSyncByteBudget = 536'870'912;       // 512 MiB
inline constexpr std::uint64_t kPullPlaintextBudget = 100'663'296;  // 96 MiB

struct SyncBudgets {
  std::uint64_t bytes = kSyncByteBudget;
  std::uint64_t plaintext = kPullPlaintextBudget;
};

struct SyncContext {
  std::optional<std::filesystem::path> cache_folder;  // none: nothing is cached
  std::shared_ptr<SyncStore> store;
  json::VaultId vault_id;
  VaultKey vault_key;  // zeroed when the context is released
  // The starting budgets of each push and pull. Only tests lower them, to
  // reach the limits with small data.
  SyncBudgets budgets;
  // When set, the push stores several objects at a time (see ChangeWriter),
  // and the pull reads ahead the change records it learns and the blobs it
  // restores; the result, and the first error, are those of the ordered run.
  // Its jobs run on threads of their own, never on the pool running the sync.
  std::shared_ptr<SyncRunner> runner;
  // Writes the ids of the change records the push is about to store into the
  // stored vault's notebook (see own_changes.hpp) before any of them is
  // stored; a failure ends the push with nothing stored. None: nothing is noted.
  std::function<std::expected<void, CoreError>(const std::vector<std::string>& change_ids)> note_own_changes;
};

}  // namespace tarnix
