/*
 * Takes one sample clip through the whole media path and stops at the first check that fails. The
 * clip is written to the data directory, staged under a token and made into a note by the page;
 * the id the page returns then names the object in the local store, in the bucket and for the
 * export. The order matters: sync settings are removed first, so the video can be checked as
 * local, and are put back just before the upload. Eviction comes before streaming and export, so
 * both start from a remote object. Upload and export run on the blocking pool, while the small
 * file helpers block their caller.
 */
#include "desktop/self_test/video_steps.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/json/writer.hpp"
#include "core/media/media_id.hpp"
#include "core/media/video_export.hpp"
#include "core/records/note.hpp"
#include "core/s3/settings_records.hpp"
#include "desktop/controller/media_uploads.hpp"
#include "desktop/controller/media_vault.hpp"
#include "desktop/controller/save_queue.hpp"
#include "desktop/controller/sync_settings_store.hpp"
#include "desktop/page_protocol/debug_forms.hpp"
#include "desktop/self_test/mock_bucket.hpp"
#include "desktop/self_test/page_scripts.hpp"
#include "desktop/self_test/sample_clip.hpp"
#include "desktop/self_test/support_ops.hpp"
#include "platform/runtime/blocking_pool.hpp"

namespace tarnix::desktop {

namespace {

// The self-test's own media files are small; larger ones are read anyway but
// never by this code.
std::expected<std::vector<std::uint8_t>, std::error_code> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::vector<std::uint8_t> bytes;
  // Reads until end of file instead of asking for the size first. A file of 100,000 bytes may
  // arrive as 65,536, then 34,464, then 0, which ends the loop; an empty file gives an empty
  // vector.
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the call before it read anything, so repeating it loses no data.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved before the close, which may overwrite errno.
      const std::error_code error(errno, std::generic_category());
      ::close(fd);
      return std::unexpected(error);
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  ::close(fd);
  return bytes;
}

// Replaces the content of an existing file; the 0600 mode applies only when the file is created. A
// write that fails midway leaves the partial file in place.
std::expected<bool, std::error_code> write_whole_file(const std::filesystem::path& path,
                                                      std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::size_t written = 0;
  // One write may take fewer bytes than offered: if 6 of 10 go through, the next call starts at
  // offset 6 with 4 left. An empty span skips the loop and leaves an empty file.
  while (written < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      const std::error_code error(errno, std::generic_category());
      ::close(fd);
      return std::unexpected(error);
    }
    written += static_cast<std::size_t>(put);
  }
  // Some file systems report a delayed write error only on close, so its result decides whether
  // the write counts as done.
  if (::close(fd) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return true;
}


// Keeps two failures apart: a script that could not run passes on its own error, while one that
// ran and did not answer true gives the text of the caller.
StepResult expect_true(const JsEvalResult& value, std::string_view failure) {
  if (!value) return std::unexpected(value.error());
  if (!is_json_true(*value)) return step_failure(failure);
  return {};
}

// An empty list gives no state, which is unequal to every real one, so callers comparing with !=
// report it as a failure without a separate test.
std::optional<MediaAvailability> first_state(const std::vector<MediaStatus>& statuses) {
  if (statuses.empty()) return std::nullopt;
  return statuses.front().state;
}

// Sync settings of the open vault against the mock bucket, with its secret.
StepResult set_up_bucket_sync(const ScenarioRun& run, const json::VaultId& vault_id) {
  if (!run.self_test->secrets) return step_failure("The self-test has no in-memory secret store.");
  auto stored =
      map_platform_error_text(run.self_test->secrets->store_secret(vault_id, kSelfTestSecretAccessKey));
  if (!stored) return stored;
  return save_sync_config(*run.controller, Wire{vault_id, make_self_test_s3_config(), std::nullopt});
}

// Steps 1 to 4: set-up, the legacy note, the new video note, encryption at rest.
struct CreatedVideo {
  // As returned by the page; the later steps build the file path, the bucket key and the script
  // arguments from it.
  std::string media_id;
  // The encrypted file as read before any upload, kept to be compared with the object that reaches
  // the bucket.
  std::vector<std::uint8_t> stored_bytes;
};

boost::asio::awaitable<std::expected<CreatedVideo, std::string>> create_sample_video(
    const ScenarioRun& run, const json::VaultId& vault_id) {
  // The bucket belongs to the self-test and keeps its settings between scenarios, so both are put
  // into a known state here.
  run.self_test->bucket->set_delay_ms(0);
  run.self_test->bucket->set_no_conditional_writes(false);
  if (auto removed = save_sync_config(*run.controller, std::nullopt); !removed) {
    co_return std::unexpected(std::move(removed.error()));
  }
  const std::filesystem::path clip = run.self_test->data_dir / kSampleClipName;
  if (auto written = map_io_error_text(write_whole_file(clip, k_sample_clip)); !written) {
    co_return std::unexpected(std::move(written.error()));
  }

  JsEvalResult legacy =
      co_await run.self_test->run_page_script(run.app, std::string(k_script_video_legacy_inline));
  if (auto checked = expect_true(legacy, kLegacyVideoFailed); !checked) {
    co_return std::unexpected(std::move(checked.error()));
  }

  std::vector<std::filesystem::path> staged{clip};
  // The page is given the token and the clip's name, not its path; the controller keeps the staged
  // path for the token.
  const std::uint64_t token = run.controller->media().stage_media_files(std::move(staged));
  const std::string create = video_create_script(token);
  JsEvalResult created = co_await run.self_test->run_page_script(run.app, create);
  if (!created) co_return std::unexpected(std::move(created.error()));
  const auto media_id = created->as_string();
  // The id is expected as a string; another kind of answer is a failure and is quoted in the
  // message.
  if (!media_id) co_return std::unexpected(std::string(kVideoCreationFailed) + json_value_text(*created));

  // Reads the file itself instead of going through the controller, so the probe below examines the
  // bytes as they lie on disk.
  auto stored = map_encrypted_video_missing(
      read_whole_file(video_media_file_path(run.self_test->data_dir, vault_id, *media_id)));
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (find_plaintext_probe(*stored)) co_return std::unexpected(std::string(kVideoPlaintextFound));
  co_return CreatedVideo{std::string(*media_id), std::move(*stored)};
}

// Steps 5 and 6: the page's player and the saved note.
boost::asio::awaitable<StepResult> check_video_note(const ScenarioRun& run, const std::string& media_id) {
  const std::string script = video_id_script(k_script_video_page, media_id);
  JsEvalResult page = co_await run.self_test->run_page_script(run.app, script);
  if (!page) co_return std::unexpected(std::move(page.error()));
  const json::Value* poster = page->find("poster");
  // A missing poster field and one that is not true fail alike, and the message carries the page's
  // whole answer.
  if (poster == nullptr || !is_json_true(*poster)) {
    co_return std::unexpected(std::string(kVideoPosterFailed) + json_value_text(*page));
  }

  // The page's edits have to be saved before the vault is read back, or the check would see an
  // older note.
  if (!co_await flush_pending_saves(run.controller, true)) co_return step_failure(kVideoSavesUnfinished);
  std::optional<VaultKey> key = run.controller->copy_vault_key();
  if (!key) co_return step_failure(kMissingKeyForVideo);
  // The same run with the key the controller holds now, so the vault is read back with that one.
  ScenarioRun with_key{run.self_test, run.app, run.controller, run.dialogs, *key};
  auto state = read_back_vault(with_key);
  if (!state) co_return std::unexpected(std::move(state.error()));
  co_return check_saved_video_note(*state, media_id);
}

// Steps 7 and 8: the upload stores the local object as it is; eviction leaves it remote.
boost::asio::awaitable<StepResult> upload_and_evict(const ScenarioRun& run, const json::VaultId& vault_id,
                                                    const CreatedVideo& video) {
  const auto& controller = run.controller;
  std::vector<MediaStatus> statuses = collect_media_statuses(*controller, {video.media_id});
  if (first_state(statuses) != MediaAvailability::Local) {
    co_return std::unexpected(std::string(kExpectedLocalStatus) + debug_media_statuses(statuses));
  }
  // Comes after the local check, so the status above was taken while the vault had no sync
  // settings.
  if (auto set_up = set_up_bucket_sync(run, vault_id); !set_up) co_return set_up;

  // The closure holds its own shared pointer, which keeps the controller alive while the pool
  // thread works.
  auto upload = [controller] { return upload_media_now(*controller); };
  auto uploaded = co_await platform::run_blocking(*controller->services().blocking, std::move(upload));
  // Two layers of failure: the outer one means the pool gave no result, the inner one is the
  // upload's own error.
  if (!uploaded) co_return step_failure(kScenarioTaskEnded);
  if (!*uploaded) co_return std::unexpected(std::move(uploaded->error()));

  const std::string key = video_bucket_key(vault_id, video.media_id);
  std::optional<std::vector<std::uint8_t>> object;
  {
    // The object is copied out and the handle to the bucket's objects is dropped at the closing
    // brace, before the comparison and the eviction.
    auto objects = run.self_test->bucket->objects();
    if (auto found = objects->find(key); found != objects->end()) object = found->second;
  }
  if (!object) co_return std::unexpected(std::string(kMissingUploadedObject) + key);
  if (*object != video.stored_bytes) co_return step_failure(kUploadedDiffers);

  // Evicts only after the bucket's copy has matched, and expects a count of exactly 1: 0 means the
  // video stayed local, 2 that something else went with it.
  auto evicted = evict_uploaded_media_now(*controller);
  if (!evicted) co_return std::unexpected(std::move(evicted.error()));
  if (*evicted != 1) co_return step_failure(kExpectedEviction);
  // Collected again, since the first list is a snapshot from before the upload.
  statuses = collect_media_statuses(*controller, {video.media_id});
  if (first_state(statuses) != MediaAvailability::Remote) {
    co_return std::unexpected(std::string(kExpectedRemoteStatus) + debug_media_statuses(statuses));
  }
  co_return StepResult{};
}

// Step 10: the export gives the sample clip back byte for byte.
boost::asio::awaitable<StepResult> export_sample_video(const ScenarioRun& run, const std::string& media_id) {
  std::optional<MediaId> id = parse_media_id(media_id);
  if (!id) co_return step_failure(kBadMediaId);
  const auto& controller = run.controller;
  const std::filesystem::path target = run.self_test->data_dir / kExportedVideoName;
  auto write = [controller, id = *id, target] {
    return export_video_to_path(media_range_reader(controller), id, target);
  };
  auto written = co_await platform::run_blocking(*controller->services().blocking, std::move(write));
  if (!written) co_return step_failure(kScenarioTaskEnded);
  if (!*written) co_return std::unexpected(std::move(written->error()));
  auto exported = map_io_error_text(read_whole_file(target));
  if (!exported) co_return std::unexpected(std::move(exported.error()));
  // Given both ends of both ranges, std::equal also fails on a difference in length, so a cut-off
  // export does not pass as a matching prefix.
  if (!std::equal(exported->begin(), exported->end(), k_sample_clip.begin(), k_sample_clip.end())) {
    co_return step_failure(kExportDiffers);
  }
  // Ends with the sync settings removed, so the recorder check runs without them; a failed removal
  // fails this step.
  co_return save_sync_config(*controller, std::nullopt);
}

}  // namespace

std::string video_create_script(std::uint64_t token) {
  std::string digits;
  json::append_u64(digits, token);
  // The token goes in as bare digits and the names as a JSON array, so token 7 gives 7 and
  // ["Sample clip.webm"].
  return fill_script(
      k_script_video_create,
      {{"__TOKEN__", digits}, {"__NAMES__", "[" + json_string_literal(kSampleClipName) + "]"}});
}

std::string video_id_script(std::string_view script, std::string_view media_id) {
  return fill_script(script, {{"__ID__", json_string_literal(media_id)}});
}

std::filesystem::path video_media_file_path(const std::filesystem::path& data_dir,
                                            const json::VaultId& vault_id, std::string_view media_id) {
  // Has to follow the layout of the media store, lower-case vault id included; for the id abc the
  // path ends in abc.tarnixmedia. A mismatch shows up as a missing encrypted video.
  return data_dir / "media" / vault_id.to_lower() / (std::string(media_id) + ".tarnixmedia");
}

std::string video_bucket_key(const json::VaultId& vault_id, std::string_view media_id) {
  // Uses the same lower-case vault id and file name as the local path, below the configured
  // prefix, so a prefix of p gives a key starting with p/tarnix-v1/.
  return make_self_test_s3_config().prefix + "/tarnix-v1/" + vault_id.to_lower() + "/media/" +
         std::string(media_id) + ".tarnixmedia";
}

std::string debug_media_statuses(const std::vector<MediaStatus>& statuses) {
  std::string out = "[";
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_media_status(statuses[i]);
  }
  return out + "]";
}

StepResult check_saved_video_note(const NotebookState& state, std::string_view media_id) {
  // Stops at the first note that has a video record; notes without one are passed over and later
  // ones are not examined.
  const auto with_video = std::find_if(state.notes.begin(), state.notes.end(),
                                       [](const Note& note) { return note.video.has_value(); });
  if (with_video == state.notes.end()) return step_failure(kVideoNoteNotSaved);
  const json::Value& video = *with_video->video;
  const json::Value* id = video.find("id");
  const json::Value* type = video.find("type");
  // The null tests stand before the reads they guard. Comparing optionals lets an id or type that
  // is not a string count as unequal, and for the poster its presence is enough.
  const bool ok = with_video->body.find("Edited description") != std::string::npos && id != nullptr &&
                  id->as_string() == std::optional<std::string_view>(media_id) && type != nullptr &&
                  type->as_string() == std::optional<std::string_view>("video/webm") &&
                  video.find("poster") != nullptr;
  if (!ok) return std::unexpected(std::string(kVideoSavedWithout) + debug_note(*with_video));
  return {};
}

boost::asio::awaitable<StepResult> run_video_steps(const ScenarioRun& run) {
  std::optional<NotebookVault> vault = run.controller->current_vault_document();
  if (!vault) co_return step_failure(kMissingVaultForVideo);
  auto created = co_await create_sample_video(run, vault->id);
  if (!created) co_return std::unexpected(std::move(created.error()));
  if (auto checked = co_await check_video_note(run, created->media_id); !checked) co_return checked;
  if (auto moved = co_await upload_and_evict(run, vault->id, *created); !moved) co_return moved;

  // Runs after the eviction, so the page has to get the video's data from the bucket.
  JsEvalResult streamed = co_await run.self_test->run_page_script(
      run.app, video_id_script(k_script_video_stream, created->media_id));
  if (auto checked = expect_true(streamed, kStreamedUnexpected); !checked) co_return checked;

  if (auto exported = co_await export_sample_video(run, created->media_id); !exported) co_return exported;

  // Comes last because recording adds another video note, while the checks above look at the first
  // such note and expect a single eviction.
  JsEvalResult recorded =
      co_await run.self_test->run_page_script(run.app, std::string(k_script_video_record));
  co_return expect_true(recorded, kRecordCheckFailed);
}

}  // namespace tarnix::desktop
