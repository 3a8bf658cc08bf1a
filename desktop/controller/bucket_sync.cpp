#include "desktop/controller/bucket_sync.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "core/s3/s3_client.hpp"
#include "core/sync/checkpoint.hpp"
#include "core/sync/own_changes.hpp"
#include "core/sync/pull.hpp"
#include "core/sync/push.hpp"
#include "core/sync/sync_context.hpp"
#include "core/vault/core_error.hpp"
#include "core/vault/notebook_payload.hpp"
#include "core/vault/vault.hpp"
#include "platform/net/http_s3_transport.hpp"

namespace tarnix::desktop {

namespace {

bool same_versions(const NotebookState& a, const NotebookState& b) {
  return a.sync && b.sync && a.sync->notes == b.sync->notes;
}

// A push-only run hands back only its cursor, which goes into the stored
// notebook beside the notes the run read. A start taken from the checkpoint
// also holds the checkpoint's notes this device lacks; a stored cursor that
// knew them would have the next push delete them everywhere. Such a run
// stores no cursor: the next run starts from the checkpoint again, and the
// first full run brings the notes and the cursor together.
bool knows_notes_not_held(const SyncCursor& cursor, const std::vector<Note>& held) {
  std::set<std::string> ids;
  for (const Note& note : held)
    if (note.id) ids.insert(*note.id);
  return std::ranges::any_of(cursor.notes, [&](const auto& entry) { return !ids.contains(entry.first); });
}

// True when the pull learnt a record of this device that the take found gone
// (the bucket answered it missing and left it out of the take's listing) and
// this run's push did not store again: the bucket lists what it would not
// hand back, and the pull took the record for another device's.
bool learns_gone_own_change(const NotebookState& pushed, const NotebookState& pulled,
                            const std::vector<std::string>& gone) {
  if (!pushed.sync || !pulled.sync) return false;
  return std::ranges::any_of(gone, [&](const std::string& id) {
    return pulled.sync->applied.contains(id) && !pushed.sync->applied.contains(id);
  });
}

// The engine steps of a run that got past the vault and secret checks.
std::expected<void, CoreError> run_engine(const SyncContext& context, const NotebookVault& vault, bool pull,
                                          SyncRunOutcome& outcome) {
  NotebookState local;
  {
    auto plain = open_vault_payload(vault, context.vault_key);
    if (!plain) return std::unexpected(plain.error());
    auto parsed = parse_notebook_state(*plain, context.vault_id);
    // SecureBytes zeroes its buffer when released here.
    if (!parsed) return std::unexpected(parsed.error());
    local = std::move(*parsed);
  }
  if (pull) outcome.local_state = local;
  outcome.own_changes_handled.insert(outcome.own_changes_handled.begin(), local.own_changes.begin(),
                                     local.own_changes.end());

  NotebookState start;
  if (!local.sync) {
    auto has_checkpoint = context.store->head_checkpoint_object();
    if (!has_checkpoint) return std::unexpected(has_checkpoint.error());
    if (*has_checkpoint) {
      auto booted = bootstrap_from_checkpoint(context, local);
      if (!booted) return std::unexpected(booted.error());
      start = std::move(*booted);
    } else {
      if (auto uploaded = upload_checkpoint(context, vault); !uploaded)
        return std::unexpected(uploaded.error());
      start.notes = local.notes;
      start.sort = local.sort;
    }
  } else {
    start = local;
  }

  auto base = prepare_sync_base(context, start);
  if (!base) return std::unexpected(base.error());
  // The records the stored vault noted are this device's own.
  base->own_changes = local.own_changes;
  OwnChangesTake took;
  auto pushed = push_local_changes(context, *base, &took);
  if (!pushed) return std::unexpected(pushed.error());
  // Of the ids the vault noted and the ids the push noted, only those the
  // pushed cursor holds (every later cursor of the run holds them too) and
  // those gone from the bucket are forgotten; any other stays noted for a
  // later run to take, or for a cursor that holds it.
  outcome.own_changes_handled = settled_own_changes(outcome.own_changes_handled, *pushed->sync, took.gone);

  if (!pull) {
    // A cursor equal to the stored one is written when own changes are to go.
    if (pushed->sync && !knows_notes_not_held(*pushed->sync, local.notes) &&
        (!local.sync || *pushed->sync != *local.sync || !outcome.own_changes_handled.empty()))
      outcome.cursor = *pushed->sync;
    outcome.status_text = std::string(kPushedText);
    return {};
  }
  outcome.pushed_state = *pushed;
  const bool unchanged = same_versions(local, *pushed);
  PullRemainder remainder;
  auto pulled = pull_remote_changes(context, *pushed, unchanged, &remainder);
  if (!pulled) return std::unexpected(pulled.error());
  if (learns_gone_own_change(*pushed, *pulled, took.gone)) {
    // The pulled notes would bring back what this device changed on top of
    // the record since, and the pushed cursor has moved past it: nothing of
    // the run is kept, the vault keeps the record noted for the next run.
    outcome.local_state.reset();
    outcome.pushed_state.reset();
    return std::unexpected(CoreError(CoreErrorKind::SyncUnavailable));
  }
  if (pulled->sync) {
    for (const auto& id : pulled->sync->applied) {
      if (!pushed->sync || !pushed->sync->applied.contains(id)) outcome.pulled_change_ids.insert(id);
    }
  }
  outcome.pulled_state = std::move(*pulled);
  outcome.pull_left = remainder.change_records;
  outcome.status_text = std::string(outcome.pull_left > 0 ? kPullGoesOnText : kUpToDateText);
  return {};
}

}  // namespace

SyncRunOutcome run_bucket_sync(BucketSyncInput input) {
  SyncRunOutcome outcome;
  if (input.settings.vault_id != input.vault.id) {
    outcome.status_text = std::string(kBucketOtherVaultText);
    return outcome;
  }
  std::optional<SecureString> secret;
  if (input.secret_store) secret = input.secret_store->load_secret(input.vault.id);
  if (!secret || secret->empty()) {
    outcome.status_text = std::string(kMissingCredentialsText);
    return outcome;
  }
  std::shared_ptr<S3Transport> transport = input.transport_override;
  if (!transport) transport = platform::make_s3_http_agent();
  auto client =
      std::make_shared<S3Client>(input.settings.config, std::move(*secret), transport, input.vault.id);
  auto store = std::make_shared<RecordingSyncStore>(client);
  if (input.old_own_changes_folder) remove_old_own_changes_log(*input.old_own_changes_folder, input.vault.id);
  std::expected<void, CoreError> ran;
  {
    SyncContext context{input.cache_folder,        store, input.vault.id, input.key, input.budgets,
                        make_bucket_sync_runner(), {}};
    if (input.note_own_changes) {
      context.note_own_changes = [&](const std::vector<std::string>& ids) -> std::expected<void, CoreError> {
        auto noted = input.note_own_changes(ids);
        if (noted)
          outcome.own_changes_handled.insert(outcome.own_changes_handled.end(), ids.begin(), ids.end());
        return noted;
      };
    }
    ran = run_engine(context, input.vault, input.pull, outcome);
  }
  outcome.stored_objects = store->take_written();
  if (!ran) {
    outcome.status_text = std::string(kSyncErrorPrefix) + core_error_text(ran.error());
  }
  return outcome;
}

}  // namespace tarnix::desktop
