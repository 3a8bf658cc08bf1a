#pragma once
// Shared pieces of the sync engine tests: a vault, a context over an
// in-memory bucket, note builders and device helpers.

#include <array>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/notebook_state.hpp"
#include "core/sync/checkpoint.hpp"
#include "core/sync/pull.hpp"
#include "core/sync/push.hpp"
#include "core/sync/sync_context.hpp"
#include "core/sync/sync_values.hpp"
#include "core/vault/vault.hpp"
#include "tests/support/memory_sync_store.hpp"

namespace tarnix::sync_test {

inline std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline VaultKey test_key(std::uint8_t fill = 7) {
  std::array<std::uint8_t, 32> raw{};
  raw.fill(fill);
  return VaultKey(raw);
}

inline json::VaultId test_vault_id() {
  return json::VaultId::parse("1b4e28ba-2fa1-41d2-883f-0016d3cca427").value();
}

inline Note make_note(std::string id, std::string title, std::string body, std::int64_t created,
                      std::int64_t updated) {
  Note note;
  note.id = std::move(id);
  note.title = std::move(title);
  note.body = std::move(body);
  note.created = created;
  note.updated = updated;
  return note;
}

// A folder under the system temp folder, removed with the object.
class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("tarnix-sync-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline SyncContext make_context(std::shared_ptr<SyncStore> store,
                                std::optional<std::filesystem::path> cache = std::nullopt) {
  SyncContext context;
  context.cache_folder = std::move(cache);
  context.store = std::move(store);
  context.vault_id = test_vault_id();
  context.vault_key = test_key();
  return context;
}

// The vault document of `state` sealed under the test key.
inline NotebookVault vault_of(const NotebookState& state) {
  std::string payload;
  write_notebook_state_json(state, payload);
  auto made = create_vault_with_new_phrase(bytes(payload), test_key()).value();
  made.vault.id = test_vault_id();
  // Reseal so the payload's label names the test vault id.
  return reseal_vault_payload(made.vault, bytes(payload), test_key()).value();
}

inline NotebookState state_of(std::vector<Note> notes) {
  NotebookState state;
  state.notes = std::move(notes);
  state.sort = "updated";
  return state;
}

// One sync run in the engine's calling order: adopt or create the checkpoint
// when the state has no cursor, prepare the base, push and (when `pull`) pull.
inline std::expected<NotebookState, CoreError> sync_run(const SyncContext& context,
                                                        const NotebookState& local, bool pull = true) {
  NotebookState start = local;
  if (!local.sync) {
    auto present = context.store->head_checkpoint_object();
    if (!present) return std::unexpected(present.error());
    if (*present) {
      auto boot = bootstrap_from_checkpoint(context, local);
      if (!boot) return boot;
      start = std::move(*boot);
    } else {
      auto uploaded = upload_checkpoint(context, vault_of(local));
      if (!uploaded) return std::unexpected(uploaded.error());
    }
  }
  auto base = prepare_sync_base(context, start);
  if (!base) return base;
  auto pushed = push_local_changes(context, *base);
  if (!pushed || !pull) return pushed;
  const bool unchanged =
      local.sync && pushed->sync &&
      std::ranges::equal(local.sync->notes, pushed->sync->notes, [](const auto& a, const auto& b) {
        return a.first == b.first && sync_versions_equal(a.second, b.second);
      });
  return pull_remote_changes(context, *pushed, unchanged);
}

}  // namespace tarnix::sync_test
