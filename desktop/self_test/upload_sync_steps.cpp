/*
 * Runs three scenarios by putting scripts into the app's page and judging what they return; the
 * first failed check ends a scenario with its error text. The upload scenario stores the secret
 * and the sync settings before it requests a sync, alternates save flushes with sync runs, and
 * then compares the vault read back with a fresh pull from the bucket. The background scenario
 * hands notes to the page and flushes the saves that follow. The dialog scenario gets its answer
 * from a spawned task through a one-shot channel. The coroutines borrow the ScenarioRun by
 * reference, so it has to outlive them.
 */
#include "desktop/self_test/upload_sync_steps.hpp"

#include <chrono>

#include "core/s3/s3_client.hpp"
#include "core/sync/pull.hpp"
#include "desktop/controller/save_queue.hpp"
#include "desktop/controller/sync_scheduler.hpp"
#include "desktop/controller/sync_settings_store.hpp"
#include "desktop/page_protocol/debug_forms.hpp"
#include "desktop/self_test/mock_bucket.hpp"
#include "desktop/self_test/page_scripts.hpp"
#include "desktop/self_test/support_ops.hpp"
#include "platform/runtime/one_shot.hpp"
#include "platform/runtime/sleep.hpp"

namespace tarnix::desktop {

namespace {

constexpr std::chrono::milliseconds kTaskPollInterval{20};


// Cancels the sync a save scheduled after itself, waits until no run is
// active, runs one quiet background sync to its end and waits again.
boost::asio::awaitable<void> run_one_quiet_sync(std::shared_ptr<Controller> controller) {
  invalidate_sync_generation(*controller);
  co_await wait_for_sync_idle(controller);
  // Without a handle there is nothing to poll, and the function still returns normally: a caller
  // learns what the sync achieved from its own later checks, not from here.
  if (std::optional<platform::TaskHandle> task = request_sync(*controller, false, false, false)) {
    while (!task->finished()) co_await platform::sleep_for(controller_clock(*controller), kTaskPollInterval);
  }
  co_await wait_for_sync_idle(controller);
}

// Items 6 to 18 of the upload step, after the bucket is slowed and sync is set up.
boost::asio::awaitable<StepResult> edit_during_upload(const ScenarioRun& run, const json::VaultId& vault_id,
                                                      std::string notes_json) {
  const auto& controller = run.controller;
  const std::string prepare = upload_edit_prepare_script(notes_json);
  JsEvalResult prepared = co_await run.self_test->run_page_script(run.app, prepare);
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  // A script that could not run passes its own error on above; one that ran but answered something
  // other than true gets the fixed text.
  if (!is_json_true(*prepared)) co_return step_failure(kPreparePublishFailed);
  // Flushed before the sync is requested, because a save schedules a sync of its own, which
  // run_one_quiet_sync then cancels in favour of its single run.
  if (!co_await flush_pending_saves(controller, true)) co_return step_failure(kPreparePublishFailed);

  co_await run_one_quiet_sync(controller);

  // The page keeps the outcome in a global, so its check can go on while the sync above runs and
  // be collected here afterwards.
  JsEvalResult checked =
      co_await run.self_test->run_page_script(run.app, "return await window.notebookPublishCheck;");
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  const auto passed = checked->as_string();
  // An answer that is not a string fails as well, and the message ends with the answer's text to
  // show what the page reported.
  if (!passed || *passed != "passed") {
    co_return std::unexpected(std::string(kPublishCheckFailed) + json_value_text(*checked));
  }
  if (!co_await flush_pending_saves(controller, true)) co_return step_failure(kPostUploadSaveFailed);

  // This run publishes the edit made during the upload.
  co_await run_one_quiet_sync(controller);

  // Read only after the second sync, so that the vault and the bucket are compared with the edit
  // saved on one side and published on the other.
  auto stored = read_back_vault(run);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  // A new client on the same mock bucket: the pull sees what was uploaded, not what the
  // controller's own client remembers.
  auto store = std::make_shared<S3Client>(make_self_test_s3_config(), SecureString(kSelfTestSecretAccessKey),
                                          run.self_test->bucket, vault_id);
  SyncContext context;
  context.store = store;
  context.vault_id = vault_id;
  context.vault_key = run.key;
  context.runner = make_bucket_sync_runner();  // as the program's own runs read
  // false: something may have changed, so the pull rebuilds every note from
  // the bucket's change records instead of handing the state back.
  auto pulled = pull_remote_changes(context, *stored, false);
  if (!pulled) co_return std::unexpected(core_error_text(pulled.error()));
  co_return check_published_notes(*stored, *pulled);
}

// Runs the dialog request and hands its answer over; a task that ends
// without one leaves the sender empty.
boost::asio::awaitable<void> ask_disconnect(std::shared_ptr<DialogPort> dialogs,
                                            platform::OneShotSender<DialogResponse> answer) {
  DialogResponse response = co_await request_disconnect_confirmation(std::move(dialogs));
  answer.send(std::move(response));
}

}  // namespace

std::string upload_edit_prepare_script(std::string_view notes_json) {
  // The notes are JSON already and are encoded once more as a string literal, so [{"id":"a"}] goes
  // in as "[{\"id\":\"a\"}]" and the script receives text, not an array.
  return fill_script(k_script_upload_edit_prepare, {{"__SOURCE__", json_string_literal(notes_json)}});
}

std::string background_sync_script(const Note& first_stored) {
  return fill_script(
      k_script_background_sync_edit,
      {{"__INCOMING__", json_string_literal(notes_to_json_text(background_sync_incoming(first_stored)))},
       {"__ACTIVE_ID__", json_string_literal(first_stored.id.value_or(""))}});
}

// The stored note goes first and unchanged, so the remote note is the only difference the page is
// handed.
std::vector<Note> background_sync_incoming(const Note& first_stored) {
  Note remote;
  remote.id = "bg-sync-other";
  remote.title = "Synced from phone";
  remote.body = "<p>Remote note</p>";
  remote.device = "Pixel";
  remote.created = 10;
  remote.updated = 20;
  return {first_stored, std::move(remote)};
}

// The stored side must contain the edit, or two equal copies that both lost it would pass. The
// sizes are compared before the slices: with two stored notes and three pulled ones, the first two
// could match and hide the extra note.
StepResult check_published_notes(const NotebookState& stored, const NotebookState& pulled) {
  const bool edited =
      !stored.notes.empty() && stored.notes.front().body.find(kPublishedEdit) != std::string::npos;
  if (!edited || pulled.notes.size() != stored.notes.size() ||
      !note_slices_equal(pulled.notes, stored.notes, stored.notes.size())) {
    return step_failure(kPublishedMismatch);
  }
  return {};
}

boost::asio::awaitable<StepResult> run_upload_edit_step(const ScenarioRun& run) {
  Controller& controller = *run.controller;
  std::optional<NotebookVault> vault = controller.current_vault_document();
  if (!vault) co_return step_failure(kMissingVaultForPublish);
  auto stored = read_back_vault(run);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  // Taken before the page is touched, so the script starts from the notes as they were stored.
  std::string notes_json = notes_to_json_text(stored->notes);

  MockBucket& bucket = *run.self_test->bucket;
  bucket.set_delay_ms(kUploadDelayMs);
  if (!run.self_test->secrets) co_return step_failure("The self-test has no in-memory secret store.");
  auto stored_secret =
      map_platform_error_text(run.self_test->secrets->store_secret(vault->id, kSelfTestSecretAccessKey));
  if (!stored_secret) co_return stored_secret;
  if (auto saved = save_sync_config(controller, Wire{vault->id, make_self_test_s3_config(), std::nullopt});
      !saved) {
    co_return saved;
  }
  // Held instead of returned at once, so the delay goes back to zero whether these checks passed
  // or failed.
  StepResult result = co_await edit_during_upload(run, vault->id, std::move(notes_json));
  bucket.set_delay_ms(0);
  co_return result;
}

boost::asio::awaitable<StepResult> run_background_sync_step(const ScenarioRun& run) {
  auto stored = read_back_vault(run);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (stored->notes.empty()) co_return step_failure(kMissingActiveNote);
  // Refers into `stored`, which stays in the coroutine frame while the page script runs.
  const Note& first = stored->notes.front();
  const std::string script = background_sync_script(first);
  JsEvalResult value = co_await run.self_test->run_page_script(run.app, script);
  if (!value) co_return std::unexpected(std::move(value.error()));
  if (!co_await flush_pending_saves(run.controller, true)) co_return step_failure(kBackgroundSaveFailed);
  co_return StepResult{};
}

boost::asio::awaitable<StepResult> run_modal_dialog_step(const ScenarioRun& run) {
  auto channel = platform::make_one_shot<DialogResponse>();
  // Started first: the script waits for the dialog this task asks for. When
  // the script fails, the task is left running.
  platform::TaskHandle dialog_task =
      run.controller->spawn_controller_task(ask_disconnect(run.dialogs, std::move(channel.first)));
  JsEvalResult keys =
      co_await run.self_test->run_page_script(run.app, std::string(k_script_modal_dialog_keys));
  // Returns before waiting on the channel: if the script failed, the dialog may still be open and
  // its answer might not come.
  if (!keys) co_return std::unexpected(std::move(keys.error()));
  if (!is_json_true(*keys)) co_return std::unexpected(std::string(kModalKeysFailed) + json_value_text(*keys));
  std::optional<DialogResponse> answer = co_await channel.second.receive();
  if (!answer) co_return std::unexpected(std::string(kModalTaskFailed) + std::string(kScenarioTaskEnded));
  if (!std::holds_alternative<DialogCancelled>(*answer)) {
    co_return std::unexpected(std::string(kExpectedCancelled) + debug_dialog_response(*answer));
  }
  co_return StepResult{};
}

}  // namespace tarnix::desktop
