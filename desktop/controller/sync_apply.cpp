#include "desktop/controller/sync_apply.hpp"

#include "core/sanitize/note_fields.hpp"
#include "core/sync/own_changes.hpp"
#include "core/vault/vault_state.hpp"
#include "desktop/controller/bucket_sync.hpp"
#include "desktop/controller/save_queue.hpp"
#include "desktop/controller/sync_hooks.hpp"
#include "desktop/controller/sync_merge.hpp"
#include "desktop/controller/sync_poll.hpp"
#include "desktop/controller/sync_run.hpp"
#include "desktop/controller/sync_settings_store.hpp"
#include "desktop/controller/sync_vault_write.hpp"
#include "platform/runtime/blocking_pool.hpp"

namespace tarnix::desktop {

namespace {

// The Defer rule's cursor: the pushed cursor when the push changed no note.
std::optional<NotebookState> defer_edit(const NotebookState& newest, const SyncRunOutcome& result) {
  if (result.pushed_state->notes != result.local_state->notes) return std::nullopt;
  NotebookState next = newest;
  next.sync = result.pushed_state->sync;
  return next;
}

// Partial: every pulled note but the edited one, whose stored copy stays.
std::optional<NotebookState> merge_edit(const NotebookState& newest, const NotebookState& target,
                                        const SyncRunOutcome& result, const std::string& active_id,
                                        bool& found) {
  const Note* open = nullptr;
  for (const auto& n : newest.notes) {
    if (n.id && *n.id == active_id) {
      open = &n;
      break;
    }
  }
  if (!open) return std::nullopt;
  found = true;
  auto merged = merge_synced_notes(target, result.pushed_state->sync, active_id, *open);
  NotebookState next = newest;
  next.notes = std::move(merged.notes);
  next.sync = std::move(merged.cursor);
  return next;
}

struct ApplyContext {
  std::shared_ptr<Controller> controller;
  SyncRunTicket ticket;
  NotebookVault base;  // the document the run's decision was read from
  const SyncRunOutcome* result = nullptr;
};

// A write that keeps a cursor of the run (or a cursor made from them) also
// removes the own changes the run handled; one that keeps the stored cursor
// keeps them, for the next run to take.
SyncNotebookEdit forgetting_handled_own_changes(const SyncRunOutcome& result, SyncNotebookEdit edit) {
  return [&result, edit = std::move(edit)](const NotebookState& newest, bool base_changed) {
    std::optional<NotebookState> next = edit(newest, base_changed);
    if (!next || result.own_changes_handled.empty()) return next;
    const bool run_cursor = (result.pushed_state && next->sync == result.pushed_state->sync) ||
                            (result.pulled_state && next->sync == result.pulled_state->sync);
    if (run_cursor || next->sync != newest.sync)
      next->own_changes = without_own_changes(next->own_changes, result.own_changes_handled);
    return next;
  };
}

auto make_write_job(const ApplyContext& ctx, SyncNotebookEdit edit) {
  return [c = ctx.controller, ticket = ctx.ticket, base = std::optional<NotebookVault>(ctx.base),
          edit = forgetting_handled_own_changes(*ctx.result, std::move(edit))] {
    return write_sync_notebook(*c, ticket, base, edit);
  };
}

boost::asio::awaitable<SyncWrite> write_blocking(const ApplyContext& ctx, SyncNotebookEdit edit) {
  auto job = make_write_job(ctx, std::move(edit));
  auto written = co_await platform::run_blocking(*ctx.controller->services().blocking, std::move(job));
  if (!written) co_return SyncWrite{};
  co_return std::move(*written);
}

// A notes change: applied when the stored document is still the run's copy,
// else the Defer rule on the newest document.
SyncNotebookEdit notes_or_defer(const SyncRunOutcome& result,
                                std::function<std::optional<NotebookState>(const NotebookState&)> change) {
  return [&result, change = std::move(change)](const NotebookState& newest, bool base_changed) {
    return base_changed ? defer_edit(newest, result) : change(newest);
  };
}

boost::asio::awaitable<void> defer(const ApplyContext& ctx, const SyncRunOutcome& result,
                                   bool changed_during_run, bool background, bool page_answered = true) {
  SyncNotebookEdit edit = [&result](const NotebookState& newest, bool) { return defer_edit(newest, result); };
  auto written = co_await write_blocking(ctx, std::move(edit));
  if (written.kind == SyncWriteKind::Stale) co_return;
  if (changed_during_run || written.base_changed) schedule_sync_after_save(*ctx.controller);
  if (!background) {
    if (result.pulled_state) {
      ctx.controller->set_status(page_answered ? kIncomingPendingText : kIncomingNotShownText);
    } else {
      ctx.controller->set_status_string(result.status_text);
    }
  }
}

// True when the run's result is now the stored notebook.
boost::asio::awaitable<bool> apply_foreground(const ApplyContext& ctx, const SyncRunOutcome& result,
                                              const NotebookState& target, bool incoming) {
  auto& controller = *ctx.controller;
  std::optional<NotebookState> stored;
  SyncNotebookEdit edit = notes_or_defer(result, [&](const NotebookState& newest) {
    NotebookState next = newest;
    next.notes = target.notes;
    next.sync = target.sync;
    stored = next;
    return std::optional<NotebookState>(std::move(next));
  });
  auto written = co_await write_blocking(ctx, std::move(edit));
  switch (written.kind) {
    case SyncWriteKind::Stale:
      co_return false;
    case SyncWriteKind::Failed:
      controller.set_status(kCouldNotSaveSyncResults);
      co_return false;
    default:
      break;
  }
  if (written.base_changed) {
    // Saves reached the vault after the run's copy: they win, the pull waits.
    schedule_sync_after_save(controller);
    if (result.pulled_state) {
      controller.set_status(kIncomingPendingText);
    } else {
      controller.set_status_string(result.status_text);
    }
    co_return false;
  }
  if (incoming && stored) {
    bool taken = false;
    if (auto ui = controller.services().ui) taken = co_await ui->apply_synced_notes_in_editor(stored->notes);
    if (!taken) {
      SecureString json;
      write_notebook_state_json(*stored, json.storage());
      bool reload = false;
      {
        auto state = controller.state().lock();
        auto open = state->open_ticket();
        if (open && *open == ctx.ticket.vault && state->sync_generation == ctx.ticket.generation) {
          state->replace_notebook_json(NotebookText(json.view()));
          state->initial_syncing = true;
          reload = true;
        }
      }
      if (!reload) co_return false;
      if (auto ui = controller.services().ui) ui->reload_editor();
    }
  }
  controller.set_status_string(result.status_text);
  co_return true;
}

// A failure text of an earlier run still on the status line.
bool shows_sync_failure(const std::optional<std::string>& status) {
  if (!status) return false;
  return status->starts_with(kSyncErrorPrefix) || *status == kBucketOtherVaultText ||
         *status == kMissingCredentialsText;
}

// The text of a background run that left pulled notes out of the vault.
bool shows_incoming_left(const std::optional<std::string>& status) {
  return status && (*status == kIncomingPendingText || *status == kIncomingNotShownText);
}

// A background run that left pulled notes out of the vault. The run
// outlived an earlier failure, but a line saying the sync is up to date (or
// that failure) is no longer true: another device's edit is not shown. Any
// other text (a save's, "Syncing notes…") stays.
void show_incoming_left(Controller& controller, bool editing) {
  const auto shown = controller.last_status_text();
  if (!shown || (*shown != kUpToDateText && !shows_sync_failure(shown))) return;
  controller.set_status(editing ? kIncomingPendingText : kIncomingNotShownText);
}

// True when the run's result, or all of it but the edited note, is now stored.
boost::asio::awaitable<bool> offer_to_editor(const ApplyContext& ctx, const SyncRunOutcome& result,
                                             const NotebookState& target) {
  auto& controller = *ctx.controller;
  BackgroundApplyOutcome answer;
  if (auto ui = controller.services().ui)
    answer = co_await ui->apply_background_synced_notes_in_editor(target.notes);
  using Kind = BackgroundApplyOutcome::Kind;
  if (answer.kind == Kind::Applied) {
    SyncNotebookEdit edit = notes_or_defer(result, [&](const NotebookState& newest) {
      NotebookState next = newest;
      next.notes = target.notes;
      next.sync = target.sync;
      return std::optional<NotebookState>(std::move(next));
    });
    auto written = co_await write_blocking(ctx, std::move(edit));
    if (written.kind == SyncWriteKind::Stale) co_return false;
    if (written.base_changed) schedule_sync_after_save(controller);
    note_user_activity(controller);
    if (written.kind == SyncWriteKind::Failed) {
      controller.set_status(kCouldNotSaveSyncResults);
      co_return false;
    }
    controller.set_status_string(result.status_text);
    co_return !written.base_changed;
  }
  if (answer.kind == Kind::Partial) {
    bool found = false;
    SyncNotebookEdit edit = notes_or_defer(result, [&](const NotebookState& newest) {
      return merge_edit(newest, target, result, answer.active_id, found);
    });
    auto written = co_await write_blocking(ctx, std::move(edit));
    if (written.kind == SyncWriteKind::Stale) co_return false;
    if (written.base_changed) {
      schedule_sync_after_save(controller);
    } else if (!found) {
      co_return false;  // the edited note is not stored: nothing written, no text
    }
    if (written.kind == SyncWriteKind::Failed) {
      controller.set_status(kCouldNotSaveSyncResults);
      co_return false;
    }
    controller.set_status(kUpdatedWhileEditingText);
    co_return !written.base_changed;
  }
  // Deferred or Failed: only the pushed cursor is kept.
  SyncNotebookEdit edit = [&result](const NotebookState& newest, bool) { return defer_edit(newest, result); };
  auto written = co_await write_blocking(ctx, std::move(edit));
  if (written.kind == SyncWriteKind::Stale) co_return false;
  if (written.base_changed) schedule_sync_after_save(controller);
  show_incoming_left(controller, answer.kind == Kind::Deferred);
  co_return false;
}

}  // namespace

boost::asio::awaitable<bool> apply_sync_result(std::shared_ptr<Controller> controller,
                                               const SyncRunOutcome& result, std::uint64_t generation,
                                               const VaultKey& key, const VaultId& vault_id, bool allowed,
                                               bool background, bool page_answered) {
  if (!co_await flush_pending_saves(controller, false)) co_return false;
  std::optional<ApplyContext> ctx;
  {
    auto state = controller->state().lock();
    if (!state->closing && !state->decoy_active && state->sync_generation == generation) {
      auto ticket = state->open_ticket();
      if (ticket && ticket->vault_id == vault_id)
        ctx = ApplyContext{controller, SyncRunTicket{*ticket, generation}, *state->vault, &result};
    }
  }
  if (!ctx) co_return false;
  record_sync_outcome(*controller, result.stored_objects, generation);
  if (!result.local_state || !result.pushed_state) {
    // Shown for background runs too: a bucket that stays unreachable must not go unnoticed.
    controller->set_status_string(result.status_text);
    co_return false;
  }
  auto current = read_vault_state(ctx->base, key, vault_id);
  if (!current) {
    if (!background) controller->set_status(kCouldNotSaveSyncResults);
    co_return false;
  }
  NotebookState target = result.pulled_state ? *result.pulled_state : *result.pushed_state;
  for (auto& note : target.notes) sanitize_note_fields(note);
  const bool changed_during_run = current->notes != result.local_state->notes;
  const bool incoming = target.notes != current->notes;

  if (!background) {
    if (changed_during_run || (incoming && !allowed)) {
      co_await defer(*ctx, result, changed_during_run, false, changed_during_run || page_answered);
      co_return false;
    }
    co_return co_await apply_foreground(*ctx, result, target, incoming);
  }
  // The run reached the bucket: an earlier run's failure text goes, but only
  // for a text that is true once this run's outcome is known.
  const bool failure_shown = shows_sync_failure(controller->last_status_text());
  if (changed_during_run) {
    co_await defer(*ctx, result, true, true);
    if (result.pulled_state && result.pulled_state->notes != result.pushed_state->notes) {
      show_incoming_left(*controller, true);
    } else if (failure_shown) {
      controller->set_status_string(result.status_text);
    }
    co_return false;
  }
  if (!incoming) {
    // Take cursor: nothing new for the editor.
    SyncNotebookEdit edit = [&target](const NotebookState& newest, bool) {
      NotebookState next = newest;
      next.sync = target.sync;
      return std::optional<NotebookState>(std::move(next));
    };
    const SyncWrite written = co_await write_blocking(*ctx, std::move(edit));
    if (failure_shown || shows_incoming_left(controller->last_status_text()))
      controller->set_status_string(result.status_text);
    co_return written.kind == SyncWriteKind::Written || written.kind == SyncWriteKind::NothingToWrite;
  }
  co_return co_await offer_to_editor(*ctx, result, target);
}

}  // namespace tarnix::desktop
