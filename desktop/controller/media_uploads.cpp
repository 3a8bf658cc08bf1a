/*
 * Works out the state of each video for the page and moves pending media objects into the vault's
 * bucket. Status requests and upload passes both start from bind_media_store and meet in
 * MediaState: a pass publishes its progress and the objects it has stored, and status answers read
 * both. A pass holds the upload_pass mutex, reports its results to the page as events, adds stored
 * objects to the kept bucket usage and ends by trimming local copies. The background thread starts
 * only when there is work and a bucket, and an atomic flag keeps it to one.
 */
#include "desktop/controller/media_uploads.hpp"

#include <pthread.h>

#include <thread>

#include "core/media/media_upload.hpp"
#include "core/s3/bucket_usage.hpp"
#include "core/vault/core_error.hpp"
#include "desktop/controller/media_vault.hpp"
#include "desktop/controller/sync_settings_store.hpp"
#include "platform/base/paths.hpp"

namespace tarnix::desktop {

namespace {

void send_event(Controller& controller, json::Object event) {
  if (const auto& ui = controller.services().ui) ui->send_media_event(json::Value(std::move(event)));
}

// Presence answers are both stamped and aged through this, so the two times come from the same
// clock.
std::chrono::steady_clock::time_point steady_now(Controller& controller) {
  const auto& clock = controller.services().clock;
  return clock ? clock->steady_now() : std::chrono::steady_clock::now();
}

// Gathered once per batch of ids. The progress is a copy, so it can lag behind a running upload; a
// null remote means no usable bucket.
struct StatusContext {
  Controller& controller;
  std::shared_ptr<MediaStore> store;
  std::optional<UploadProgress> progress;
  std::shared_ptr<S3Client> remote;
};

// The first match decides: the running upload, then the local file, then the remembered bucket
// answer, then a HEAD request.
std::optional<MediaStatus> compute_media_status(StatusContext& context, const std::string& id_text) {
  auto id = parse_media_id(id_text);
  if (!id) return std::nullopt;
  MediaStatus status{id_text, MediaAvailability::Local, std::nullopt};
  if (context.progress && context.progress->id == *id) {
    status.state = MediaAvailability::Uploading;
    status.progress = context.progress->fraction;
    return status;
  }
  const auto entry = context.store->get_media_entry(*id);
  std::error_code error;
  // With the error_code overload a file system error reads as "no file here" instead of throwing.
  const bool file_here = std::filesystem::is_regular_file(context.store->media_file_path(*id), error);
  if (file_here) {
    // A local file that is not marked uploaded, or has no entry, counts as uploading at 0 while a
    // bucket is set up; without a bucket it is simply local.
    if ((entry && entry->uploaded) || !context.remote) return status;
    status.state = MediaAvailability::Uploading;
    status.progress = 0.0;
    return status;
  }
  if (!context.remote) {
    status.state = MediaAvailability::Unavailable;
    return status;
  }
  auto& presence = context.controller.media().remote_presence();
  {
    // The lock ends with this block, so the map is not held during the HEAD below.
    auto known = presence.lock();
    if (auto found = known->find(*id); found != known->end()) {
      if (found->second.present) {
        status.state = MediaAvailability::Remote;
        return status;
      }
      // A "present" answer has no age limit here, an "absent" one does: learnt at 100 s, it still
      // gives Waiting at 115 s, but at 120 s the bucket is asked again.
      if (steady_now(context.controller) - found->second.learnt < kAbsentAnswerTrust) {
        status.state = MediaAvailability::Waiting;
        return status;
      }
    }
  }
  // Any failure of the HEAD counts as absent and is asked again later.
  auto head = context.remote->head_media_object(*id);
  const bool present = head && head->has_value();
  presence.lock()->insert_or_assign(*id, RemotePresence{present, steady_now(context.controller)});
  status.state = present ? MediaAvailability::Remote : MediaAvailability::Waiting;
  return status;
}

void report_upload_progress(Controller& controller, const MediaId& id, std::uint64_t done,
                            std::uint64_t total) {
  // An empty object counts as complete, which avoids 0/0; 5 of 20 bytes gives 0.25.
  const double fraction = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  *controller.media().upload_progress().lock() = UploadProgress{id, fraction};
  json::Object event;
  event.emplace("kind", json::Value("upload"));
  event.emplace("id", json::Value(media_id_hex(id)));
  event.emplace("progress", json::Value(fraction));
  send_event(controller, std::move(event));
}

// The object now in the bucket joins the attachments of the kept usage, as a
// sync run's objects do, while the same vault's settings are still held.
void count_uploaded_media(Controller& controller, const json::VaultId& vault_id, const MediaId& id,
                          std::uint64_t size) {
  const auto& clock = controller.services().clock;
  const auto wall_now = clock ? clock->wall_now() : std::chrono::system_clock::now();
  // Taken before the state lock and held until after the write, so the file is written in the
  // order the usage changed. The state lock is released before the disk is touched.
  auto file_lock = controller.sync_settings_file().lock();
  std::optional<Wire> updated;
  {
    auto state = controller.state().lock();
    if (state->decoy_active || !state->sync_settings || state->sync_settings->vault_id != vault_id) return;
    BucketStorageUsage usage;
    if (state->sync_settings->usage) {
      usage = *state->sync_settings->usage;
    } else {
      usage.soft_quota_bytes = state->sync_settings->config.soft_quota_bytes;
    }
    // Clamped because the usage counts in signed 64 bits, where a larger size would turn negative.
    const auto counted =
        size > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(size);
    add_usage_and_stamp(usage, media_object_name(id), counted, wall_now);
    state->sync_settings->usage = usage;
    updated = state->sync_settings;
  }
  // A write failure leaves the new usage in memory, as after a sync run.
  (void)write_sync_settings(*updated, platform::sync_settings_path(controller.services().data_dir));
  ++file_lock->changes;
}

// Too many local bytes are reason enough: with nothing pending, the pass goes straight to its
// trim. Exactly kLocalMediaLimit does not count as too many.
bool needs_worker(MediaStore& store) {
  return !store.list_pending_uploads().empty() || store.local_media_bytes() > kLocalMediaLimit;
}

}  // namespace

// Ids that do not parse are left out, so the result can be shorter than the input and must be
// matched by id, not by position.
std::vector<MediaStatus> collect_media_statuses(Controller& controller, const std::vector<std::string>& ids) {
  auto bound = bind_media_store(controller);
  if (!bound) return {};
  StatusContext context{controller, (*bound)->store, *controller.media().upload_progress().lock(),
                        open_media_remote(controller, (*bound)->vault_id)};
  std::vector<MediaStatus> out;
  for (const auto& id : ids) {
    if (auto status = compute_media_status(context, id)) out.push_back(std::move(*status));
  }
  return out;
}

// The pending list is read after the pass mutex is taken, so a second caller waits and then sees
// what the first pass left. Without a bucket nothing is trimmed either.
void upload_pending_media(Controller& controller) {
  auto bound = bind_media_store(controller);
  if (!bound) return;
  MediaStore& store = *(*bound)->store;
  auto remote = open_media_remote(controller, (*bound)->vault_id);
  if (!remote) return;
  MediaState& media = controller.media();
  std::lock_guard pass(media.upload_pass());
  for (const auto& id : store.list_pending_uploads()) {
    // Checked between objects and also handed to the upload itself. Leaving here skips the trim.
    if (media.closed().load()) return;
    auto uploaded = upload_media_object(store, *remote, id, media.closed(),
                                        [&controller, id](std::uint64_t done, std::uint64_t total) {
                                          report_upload_progress(controller, id, done, total);
                                        });
    // Cleared on success and failure alike; otherwise compute_media_status would go on reporting
    // this object as uploading.
    media.upload_progress().lock()->reset();
    if (!uploaded) {
      json::Object event;
      event.emplace("kind", json::Value("upload-failed"));
      event.emplace("id", json::Value(media_id_hex(id)));
      event.emplace("message",
                    json::Value(std::string(kUploadPausedPrefix) + core_error_text(uploaded.error())));
      send_event(controller, std::move(event));
      // The first failure ends the pass: later objects stay pending and nothing is trimmed.
      return;
    }
    // Replaces an earlier "absent" answer, so once the local copy is trimmed the video shows as
    // Remote without a HEAD.
    media.remote_presence().lock()->insert_or_assign(id, RemotePresence{true, steady_now(controller)});
    if (const auto entry = store.get_media_entry(id))
      count_uploaded_media(controller, (*bound)->vault_id, id, entry->size);
    json::Object event;
    event.emplace("kind", json::Value("uploaded"));
    event.emplace("id", json::Value(media_id_hex(id)));
    send_event(controller, std::move(event));
  }
  (void)store.evict_uploaded_media(kLocalMediaLimit, media.playing_copy());
}

void ensure_media_upload_worker(const std::shared_ptr<Controller>& controller) {
  auto bound = bind_media_store(*controller);
  if (!bound) return;
  if (!needs_worker(*(*bound)->store)) return;
  if (!open_media_remote(*controller, (*bound)->vault_id)) return;
  MediaState& media = controller->media();
  // Of several callers arriving together just one sees false and starts the thread. The flag is
  // set before the thread exists, so the catch below has to clear it.
  if (media.upload_worker_running().exchange(true)) return;
  try {
    // The thread is detached, so its copy of the shared_ptr keeps the controller alive until the
    // pass ends.
    std::thread worker([controller] {
      // Linux allows 15 characters in a thread name, which this one fills exactly.
      pthread_setname_np(pthread_self(), "tarnix-media-up");
      upload_pending_media(*controller);
      controller->media().upload_worker_running().store(false);
    });
    worker.detach();
  } catch (const std::system_error&) {
    media.upload_worker_running().store(false);
  }
}

std::expected<void, std::string> upload_media_now(Controller& controller) {
  // The pass returns no result, so success is judged by whether the pending list is empty
  // afterwards.
  upload_pending_media(controller);
  auto store = open_media_store_for_vault(controller);
  if (!store) return std::unexpected(media_error_message(store.error()));
  if (!(*store)->list_pending_uploads().empty())
    return std::unexpected(std::string("Video upload did not finish."));
  return {};
}

std::expected<std::uint64_t, std::string> evict_uploaded_media_now(Controller& controller) {
  auto store = open_media_store_for_vault(controller);
  if (!store) return std::unexpected(media_error_message(store.error()));
  MediaState& media = controller.media();
  media.headers().lock()->clear();
  media.chunks().lock()->clear();
  // Limit 0 and an empty set of ids to spare: unlike the trim after a pass, this does not hold
  // back videos being played.
  auto removed = (*store)->evict_uploaded_media(0, {});
  if (!removed) return std::unexpected(core_error_text(removed.error()));
  return removed->size();
}

}  // namespace tarnix::desktop
