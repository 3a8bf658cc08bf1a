/*
 * Carries one sync run from a snapshot of the open vault to a stored result. The settings,
 * document and key are copied under the state lock, the bucket work runs on the blocking pool, and
 * its outcome is announced to the relay and then stored. The lock is not held across a co_await,
 * so the vault may change during a wait; the generation the run began with is therefore carried
 * along and compared again before its result is used.
 */
#include "desktop/controller/sync_run.hpp"

#include <set>

#include "core/relay/change_envelope.hpp"
#include "desktop/controller/bucket_sync.hpp"
#include "desktop/controller/save_queue.hpp"
#include "desktop/controller/sync_apply.hpp"
#include "desktop/controller/sync_scheduler.hpp"
#include "desktop/controller/sync_settings_store.hpp"
#include "desktop/controller/sync_vault_write.hpp"
#include "desktop/controller/ui_state.hpp"
#include "platform/base/paths.hpp"
#include "platform/runtime/blocking_pool.hpp"

namespace tarnix::desktop {

std::vector<std::string> change_ids_to_publish(const std::vector<WrittenObject>& stored) {
  std::vector<std::string> ids;
  std::set<std::string> seen;
  // Objects whose names yield no change id are skipped. Example: names yielding a, none, b, a give
  // a, b.
  for (const auto& object : stored) {
    auto id = change_id_from_object_name(object.name);
    if (id && seen.insert(*id).second) ids.push_back(std::move(*id));
  }
  return ids;
}

namespace {

// Ends the run on every way out of the task, an abort included.
struct FinishRunGuard {
  // Shares ownership, so the controller still exists when the destructor uses it.
  std::shared_ptr<Controller> controller;
  ~FinishRunGuard() {
    try {
      finish_sync_run(*controller);
    } catch (...) {
      // Nothing may leave a destructor; the run is over either way.
    }
  }
};

// A missing state differs from every list, an empty one included.
bool notes_differ(const std::optional<NotebookState>& a, const std::vector<Note>& b) {
  return !a || a->notes != b;
}

// The blocking jobs are built outside the coroutines: GCC 12 mishandles
// lambda temporaries inside a co_await expression.
auto make_cursor_job(std::shared_ptr<Controller> controller, SyncRunTicket ticket, SyncCursor cursor,
                     std::vector<std::string> handled) {
  return [controller = std::move(controller), ticket, cursor = std::move(cursor),
          handled = std::move(handled)] { return store_sync_cursor(*controller, ticket, cursor, handled); };
}

auto make_bucket_job(BucketSyncInput input) {
  // The input is moved out when the job runs, which needs mutable and means the job can run only
  // once.
  return [input = std::move(input)]() mutable { return run_bucket_sync(std::move(input)); };
}

// Ends a run without foreground. It takes no notes from the outcome, only the stored objects, the
// cursor, the settled own changes and the status text.
boost::asio::awaitable<void> run_quiet_road(std::shared_ptr<Controller> controller, SyncRunOutcome outcome,
                                            const VaultId& vault_id, std::uint64_t generation) {
  if (!co_await flush_pending_saves(controller, false)) co_return;
  std::optional<VaultTicket> ticket;
  {
    auto state = controller->state().lock();
    if (!state->closing && !state->decoy_active && state->sync_generation == generation) {
      // The ticket is taken after the flush, as the vault may have changed during that wait. One
      // for another vault is dropped, so the cursor cannot go into a notebook the run did not
      // read.
      ticket = state->open_ticket();
      if (ticket && ticket->vault_id != vault_id) ticket.reset();
    }
  }
  if (!ticket) co_return;
  record_sync_outcome(*controller, outcome.stored_objects, generation);
  // Without a cursor there is nothing to write into the vault, so the run's status text is the
  // whole result.
  if (!outcome.cursor) {
    controller->set_status_string(outcome.status_text);
    co_return;
  }
  (void)co_await flush_pending_saves(controller, false);
  // The cursor goes into the newest stored notebook under the vault-write
  // lock, so saves the flush wrote (or that land meanwhile) are kept.
  auto job = make_cursor_job(controller, SyncRunTicket{*ticket, generation}, *outcome.cursor,
                             std::move(outcome.own_changes_handled));
  auto written = co_await platform::run_blocking(*controller->services().blocking, std::move(job));
  // A job that gave no result is reported like a failed write. A stale one ends silently below,
  // since its status would concern a vault or run that is no longer current.
  if (!written || written->kind == SyncWriteKind::Failed) {
    controller->set_status(kCouldNotSaveSyncResults);
    co_return;
  }
  if (written->kind == SyncWriteKind::Stale) co_return;
  controller->set_status_string(outcome.status_text);
}

// A pull that stopped at its budgets goes on as soon as this run ends, as a
// background pull, not at the next poll. Only after its result was stored:
// a result left aside (the user was editing) would be pulled again at once.
void continue_pull(Controller& controller, std::uint64_t generation) {
  auto state = controller.state().lock();
  if (state->closing || state->sync_generation != generation) return;
  auto& pending = state->pending_sync_request;
  if (!pending) {
    pending = PendingSyncRequest{true, true};
  } else {
    // A request already waiting is not replaced: it is raised to foreground and keeps its other
    // setting.
    pending->foreground = true;
  }
}

}  // namespace

// The flags choose the road. Without foreground the run is quiet. Foreground with background, and
// no block_editing, stores its result without asking the page here. Foreground alone asks the
// editor's consent first, and block_editing set by the caller skips that question.
boost::asio::awaitable<void> run_sync_task(std::shared_ptr<Controller> controller, bool foreground,
                                           bool block_editing, bool background, std::uint64_t generation) {
  FinishRunGuard guard{controller};
  const auto& services = controller->services();
  if (services.on_sync_run_start) services.on_sync_run_start(foreground, block_editing, background);

  if (foreground && !block_editing && !background) {
    // Without a page to ask, the reply stays No and the manual pull is refused.
    auto reply = EditorReply::No;
    if (services.ui) reply = co_await services.ui->begin_editor_pull_reply();
    const bool agreed = reply == EditorReply::Yes;
    bool abandoned = false;
    bool refused = false;
    {
      // The question may have taken a while, so closing and the generation are tested before the
      // answer: an outdated run must leave the pending request and the status alone.
      auto state = controller->state().lock();
      if (state->closing || state->sync_generation != generation) {
        abandoned = true;
      } else if (!agreed) {
        // A refused pull leaves a quiet request behind, unless some request is already waiting.
        if (!state->pending_sync_request) state->pending_sync_request = PendingSyncRequest{false, false};
        refused = true;
      }
    }
    if (abandoned) co_return;
    if (refused) {
      controller->set_status(reply == EditorReply::NoAnswer ? kEditorNoAnswerText : kFinishEditingText);
      co_return;
    }
    // Sets the shared flag, not the parameter, which stays false. The temporary lock is released
    // at the end of this statement, before the state is published.
    controller->state().lock()->sync_running.block_editing = true;
    publish_ui_state(*controller);
  }

  // Flushed before the vault is copied, so the snapshot includes the pending saves. If the flush
  // fails, the input stays empty and the run ends before it reaches the bucket.
  const bool saved = co_await flush_pending_saves(controller, false);

  std::optional<BucketSyncInput> input;
  {
    auto state = controller->state().lock();
    auto ticket = state->open_ticket();
    if (saved && !state->closing && !state->decoy_active && state->sync_generation == generation &&
        state->sync_settings && state->vault && state->vault_key && ticket &&
        state->sync_settings->vault_id == state->vault->id) {
      input = BucketSyncInput{*state->sync_settings,
                              *state->vault,
                              *state->vault_key,
                              services.secret_store,
                              foreground,
                              platform::sync_cache_path(services.data_dir),
                              services.s3_transport,
                              platform::own_changes_folder_path(services.data_dir),
                              services.sync_budgets};
      // The run notes its records in the vault it read, while that vault and run stay current.
      input->note_own_changes =
          [controller, run = SyncRunTicket{*ticket, generation}](const std::vector<std::string>& ids) {
            return note_own_changes_in_vault(*controller, run, ids);
          };
    }
  }
  if (!input) co_return;
  // Copied out now because the input is moved into the job below and must not be read afterwards.
  const VaultId vault_id = input->vault.id;
  VaultKey key = input->key;

  auto job = make_bucket_job(std::move(*input));
  auto result = co_await platform::run_blocking(*services.blocking, std::move(job));
  if (!result) co_return;
  SyncRunOutcome outcome = std::move(*result);

  // Only a run that is still current talks to the relay, which may by now be in another vault's
  // room.
  bool current = controller->state().lock()->sync_generation == generation;
  if (current && services.relay) {
    std::vector<std::string> pulled(outcome.pulled_change_ids.begin(), outcome.pulled_change_ids.end());
    services.relay->remember_change_ids(pulled);
    services.relay->publish_change_ids(change_ids_to_publish(outcome.stored_objects));
  }

  if (!foreground) {
    co_await run_quiet_road(controller, std::move(outcome), vault_id, generation);
    co_return;
  }
  if (background && !block_editing) {
    const bool stored =
        co_await apply_sync_result(controller, outcome, generation, key, vault_id, true, true);
    if (stored && outcome.pull_left > 0) continue_pull(*controller, generation);
    co_return;
  }
  // These defaults stand when there is no question to ask: the run is outdated, it has no local
  // state, or its notes equal the local ones.
  bool allowed = true;
  bool page_answered = true;
  if (current && outcome.local_state) {
    // The pulled state is preferred to the pushed one. Example: local notes A, B against pulled A,
    // B, C lead to the question, while equal lists do not. With neither state the notes count as
    // different.
    const auto& target = outcome.pulled_state ? outcome.pulled_state : outcome.pushed_state;
    const bool differ = !target || notes_differ(outcome.local_state, target->notes);
    if (differ && services.ui) {
      const auto reply = co_await services.ui->ask_editor_reload_reply();
      allowed = reply == EditorReply::Yes;
      page_answered = reply != EditorReply::NoAnswer;
    } else if (differ) {
      // With no page to ask, taking different notes is not allowed, yet page_answered stays true,
      // so this does not count as a page that failed to answer in time.
      allowed = false;
    }
  }
  const bool stored = co_await apply_sync_result(controller, outcome, generation, key, vault_id, allowed,
                                                 false, page_answered);
  if (stored && outcome.pull_left > 0) continue_pull(*controller, generation);
}

}  // namespace tarnix::desktop
