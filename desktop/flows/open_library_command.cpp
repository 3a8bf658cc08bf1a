#include "desktop/flows/open_library_command.hpp"

#include <algorithm>

#include "core/records/notebook_state.hpp"
#include "core/sanitize/note_fields.hpp"
#include "core/util/random.hpp"
#include "core/util/text_bytes.hpp"
#include "core/vault/notebook_payload.hpp"
#include "core/vault/vault.hpp"
#include "desktop/controller/bootstrap.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/controller/startup_gate.hpp"
#include "desktop/controller/ui_state.hpp"
#include "desktop/controller/vault_lifecycle.hpp"
#include "desktop/controller/vault_writer.hpp"
#include "desktop/flows/flow_files.hpp"
#include "desktop/page_protocol/editor_payloads.hpp"
#include "desktop/page_protocol/legacy_payloads.hpp"
#include "desktop/page_protocol/vault_payload_check.hpp"
#include "platform/runtime/blocking_pool.hpp"

namespace tarnix::desktop {
namespace {

// 32 lower-case hex digits.
std::string fresh_note_id() {
  std::array<std::uint8_t, 16> raw{};
  fill_random(raw);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (std::uint8_t b : raw) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 15]);
  }
  return id;
}

// The end step: runs on every way out once the start guard passed. When the
// open did not complete, nothing of a vault stays installed.
class OpenLibraryEnd {
 public:
  explicit OpenLibraryEnd(std::shared_ptr<Controller> controller) : controller_(std::move(controller)) {}
  OpenLibraryEnd(const OpenLibraryEnd&) = delete;
  OpenLibraryEnd& operator=(const OpenLibraryEnd&) = delete;
  ~OpenLibraryEnd() {
    bool incomplete = false;
    {
      auto state = controller_->state().lock();
      state->open_library_running = false;
      incomplete = state->launch_draft;
      if (incomplete) {
        state->vault.reset();
        state->vault_key.reset();  // zeroes itself
      }
    }
    if (!incomplete) return;
    controller_->flow_slots().hooks.reset_media_state(*controller_);
    if (const auto& ui = controller_->services().ui) ui->restore_draft_focus();
  }

 private:
  std::shared_ptr<Controller> controller_;
};

bool start_guard(Controller& controller) {
  auto state = controller.state().lock();
  if (!state->launch_draft || state->open_library_running) return false;
  state->open_library_running = true;
  return true;
}

auto make_self_test_job(std::shared_ptr<Controller> controller) {
  return [controller = std::move(controller)]() { return create_self_test_vault(*controller); };
}

// Blocking: seals `notebook_json` into `document` and writes the vault file
// under the vault-write lock (the vault is not installed yet, so no save can
// race it; the lock keeps any other whole-vault writer out meanwhile).
std::expected<NotebookVault, std::string> write_unlocked_vault(Controller& controller,
                                                               const NotebookVault& document,
                                                               const VaultKey& key,
                                                               std::span<const std::uint8_t> notebook_json,
                                                               bool decoy) {
  auto sealed = reseal_vault_payload(document, notebook_json, key);
  if (!sealed)
    return std::unexpected("Could not encrypt draft into vault: " + core_error_text(sealed.error()));
  auto encoded = encode_vault_document(*sealed);
  if (!encoded) return std::unexpected("Could not serialize vault: " + core_error_text(encoded.error()));
  auto writer = controller.vault_writer().lock();
  const auto target = vault_file_path(controller.services().data_dir, decoy);
  auto written = platform::write_file_atomically(target, text_bytes(*encoded), true,
                                                 controller.flow_slots().files.atomic);
  if (!written)
    return std::unexpected("Could not write updated vault: " +
                           platform::display_platform_error(written.error()));
  ++writer->writes;
  return std::move(*sealed);
}

// The launch sync notes the ids of the records its push is about to store
// in the vault file before it stores any, as every sync run does (see
// core/sync/own_changes.hpp): a run cut short after a store leaves them for
// the next run, which then takes the records as this device's own. The open
// has not installed the vault yet, so the file is written here: the notebook
// the open read, with the ids added. The merge write keeps them.
struct LaunchOwnChanges {
  // Blocking.
  std::expected<void, CoreError> note(const std::vector<std::string>& ids) {
    const std::size_t held = notebook.own_changes.size();
    for (const std::string& id : ids)
      if (std::find(notebook.own_changes.begin(), notebook.own_changes.end(), id) ==
          notebook.own_changes.end())
        notebook.own_changes.push_back(id);
    SecureString text;  // zeroed, also every buffer it outgrows
    write_notebook_state_json(notebook, text.storage());
    auto written = write_unlocked_vault(*controller, document, key, text.bytes(), false);
    if (!written) {
      notebook.own_changes.resize(held);
      return std::unexpected(CoreError::io(std::move(written.error())));
    }
    document = std::move(*written);
    return {};
  }

  std::shared_ptr<Controller> controller;
  NotebookVault document;  // as the vault file now holds it
  VaultKey key;
  NotebookState notebook;  // with the ids noted so far
};

auto make_launch_sync_job(std::shared_ptr<Controller> controller, Wire settings, NotebookVault vault,
                          VaultKey key, std::shared_ptr<LaunchOwnChanges> noting) {
  return [controller = std::move(controller), settings = std::move(settings), vault = std::move(vault), key,
          noting = std::move(noting)]() {
    return controller->flow_slots().hooks.run_launch_sync(
        *controller, settings, vault, key,
        [&](const std::vector<std::string>& ids) { return noting->note(ids); });
  };
}

struct MergedDraft {
  NotebookVault document;
  SecureString notebook_json;
};

// Blocking: seals the merged notebook and writes the vault file.
auto make_merge_write_job(std::shared_ptr<Controller> controller, NotebookVault document, VaultKey key,
                          SecureString notebook_json, bool decoy) {
  return [controller = std::move(controller), document = std::move(document), key,
          notebook_json = std::move(notebook_json), decoy]() -> std::expected<MergedDraft, std::string> {
    auto written = write_unlocked_vault(*controller, document, key, notebook_json.bytes(), decoy);
    if (!written) return std::unexpected(std::move(written.error()));
    return MergedDraft{std::move(*written), notebook_json};
  };
}

struct StartupNotes {
  WipedNotebookState notebook;
  std::string text;
};

// Writes the page's start-up notes from the notebook the unlock read, and
// hands the notebook back for the first save.
auto make_startup_notes_job(std::shared_ptr<Controller> controller, WipedNotebookState notebook) {
  return [controller = std::move(controller),
          notebook = std::make_shared<WipedNotebookState>(std::move(notebook))]() -> StartupNotes {
    std::string text = write_startup_reply_notes(*controller, **notebook);
    return StartupNotes{std::move(*notebook), std::move(text)};
  };
}

// The unlocked payload as a notebook: stored legacy notes and bare lists of
// texts are converted by the page. When the unlock read the payload as a
// notebook, that reading is taken (no list of texts reads as one) rather
// than made again.
boost::asio::awaitable<std::expected<NotebookState, std::string>> decode_unlocked_payload(
    Controller& controller, UnlockedVault& unlocked) {
  const auto& ui = controller.services().ui;
  if (auto legacy = parse_legacy_notes_payload(unlocked.payload)) {
    co_return co_await ui->migrate_legacy_notes_in_editor(legacy->legacy_notes, legacy->legacy_date);
  }
  if (unlocked.notebook.has_value()) {
    if (auto done = complete_notebook_ids(*unlocked.notebook, unlocked.vault.id); !done)
      co_return std::unexpected("Could not decode vault state: " + core_error_text(done.error()));
    NotebookState state = std::move(*unlocked.notebook);
    unlocked.notebook.reset();
    co_return state;
  }
  if (auto texts = parse_string_list_json(unlocked.payload)) {
    const auto now = static_cast<std::int64_t>(now_unix_millis(controller.services().clock->wall_now()));
    co_return co_await ui->migrate_legacy_notes_in_editor(std::move(*texts), now);
  }
  auto state = parse_notebook_state(unlocked.payload, unlocked.vault.id);
  if (!state) co_return std::unexpected("Could not decode vault state: " + core_error_text(state.error()));
  co_return std::move(*state);
}

}  // namespace

boost::asio::awaitable<FlowReply> editor_open_library(std::shared_ptr<Controller> controller,
                                                      json::Value payload, UnlockFlow unlock) {
  if (!start_guard(*controller)) co_return json::Value(false);
  OpenLibraryEnd end(controller);
  const auto& services = controller->services();
  const FlowHooks& hooks = controller->flow_slots().hooks;

  auto draft = launch_draft_from_value(payload);
  if (!draft) co_return std::unexpected("Invalid openLibrary payload: " + draft.error().message);
  std::optional<Note> note = std::move(draft->note);
  if (note) sanitize_note_fields(*note);

  std::optional<UnlockedVault> unlocked;
  if (services.self_test) {
    auto job = make_self_test_job(controller);
    auto made = co_await platform::run_blocking(*services.blocking, std::move(job));
    if (!made) co_return std::unexpected(std::string(kBlockingTaskEnded));
    if (!*made) co_return std::unexpected(std::move(made->error()));
    if (!**made) {
      if (services.ui)
        services.ui->show_dialog_notice("unlock_required", "Vault unlock requires recovery phrase or PIN.");
      co_return json::Value(false);
    }
    auto& fixture = ***made;
    unlocked =
        UnlockedVault{secure_bytes(text_bytes(fixture.notebook_json)), fixture.document, fixture.key, false};
  } else {
    auto outcome = co_await unlock(controller);
    if (!outcome) co_return std::unexpected(std::move(outcome.error()));
    if (!*outcome) co_return json::Value(false);
    unlocked = std::move(**outcome);
  }
  const bool decoy = unlocked->is_decoy;

  bool folder_sync_notice = false;
  if (!decoy) {
    const bool empty = !controller->state().lock()->sync_settings;
    if (empty) folder_sync_notice = hooks.load_sync_settings(*controller);
  }

  std::optional<std::string> selected;
  if (note) {
    auto decoded = co_await decode_unlocked_payload(*controller, *unlocked);
    if (!decoded) co_return std::unexpected(std::move(decoded.error()));
    NotebookState state = std::move(*decoded);
    if (decoy) {
      state.sync.reset();
    } else {
      std::optional<Wire> settings = controller->state().lock()->sync_settings;
      if (settings && settings->vault_id == unlocked->vault.id && !state.sync) {
        auto noting = std::make_shared<LaunchOwnChanges>(
            LaunchOwnChanges{controller, unlocked->vault, unlocked->key, std::move(state)});
        auto job = make_launch_sync_job(controller, *settings, unlocked->vault, unlocked->key, noting);
        auto synced = co_await platform::run_blocking(*services.blocking, std::move(job));
        if (!synced) co_return std::unexpected("Launch sync task failed: " + std::string(kBlockingTaskEnded));
        if (!*synced) co_return std::unexpected("Launch sync task failed: " + synced->error());
        // The file holds what was noted; a run without a result leaves all of it noted.
        unlocked->vault = std::move(noting->document);
        state = **synced ? std::move(***synced) : std::move(noting->notebook);
      }
    }
    // A draft whose id the notebook already has would make two notes with one
    // id, which no later open accepts.
    const bool taken = note->id && std::any_of(state.notes.begin(), state.notes.end(),
                                               [&](const Note& n) { return n.id == note->id; });
    if (taken) note->id = fresh_note_id();
    selected = note->id;
    state.notes.push_back(std::move(*note));
    for (auto& n : state.notes) sanitize_note_fields(n);
    SecureString text;  // zeroed, also every buffer it outgrows
    write_notebook_state_json(state, text.storage());

    auto job = make_merge_write_job(controller, unlocked->vault, unlocked->key, std::move(text), decoy);
    auto merged = co_await platform::run_blocking(*services.blocking, std::move(job));
    if (!merged) co_return std::unexpected(std::string(kBlockingTaskEnded));
    if (!*merged) co_return std::unexpected(std::move(merged->error()));
    unlocked->vault = std::move((*merged)->document);
    unlocked->payload = secure_bytes((*merged)->notebook_json.bytes());
  }

  // Unmerged, the payload is the one the unlock read as a notebook: that
  // reading is kept, so that the first save need not read it again.
  WipedNotebookState kept;
  if (!note && unlocked->notebook.has_value() &&
      complete_notebook_ids(*unlocked->notebook, unlocked->vault.id))
    kept = std::move(unlocked->notebook);
  // Nothing fails from here on: the page reloads now, while its start-up
  // notes are written, and its start-up waits for the install below.
  StartupHold startup_hold(*controller);
  if (services.ui) services.ui->reload_editor();
  // The page's start-up after the reload gets its notes from that reading
  // too, written here off the window thread. Should the job end without a
  // result, the first save reads the payload and the start-up the text.
  std::string startup_notes;
  if (kept.has_value()) {
    auto job = make_startup_notes_job(controller, std::move(kept));
    auto written = co_await platform::run_blocking(*services.blocking, std::move(job));
    if (written) {
      kept = std::move(written->notebook);
      startup_notes = std::move(written->text);
    }
  }

  std::optional<Wire> settings = decoy ? std::nullopt : controller->state().lock()->sync_settings;
  const bool sync_on_open = settings && settings->vault_id == unlocked->vault.id;
  // The payload's block becomes the controller's notebook text as it is: no
  // second plaintext of the notebook's size is made, and the block is zeroed
  // when the controller lets go of it (a lock, or a text that replaces it).
  install_vault(*controller, VaultInstall{decoy, std::move(unlocked->vault), unlocked->key,
                                          NotebookText(std::move(unlocked->payload)), settings,
                                          std::move(kept), std::move(startup_notes)});
  {
    auto state = controller->state().lock();
    state->selected_note_id = selected;
    state->initial_syncing = sync_on_open;
  }
  publish_ui_state(*controller);
  startup_hold.release();
  if (decoy) {
    hooks.stop_poll_task(*controller);
    hooks.disconnect_relay(*controller);
  } else {
    hooks.restart_poll_task(*controller);
    if (sync_on_open) hooks.request_sync(*controller, true, true, false);
  }
  if (folder_sync_notice && services.ui)
    services.ui->show_dialog_notice("folder_sync_removed", kFolderSyncRemoved);
  co_return json::Value(true);
}

}  // namespace tarnix::desktop
