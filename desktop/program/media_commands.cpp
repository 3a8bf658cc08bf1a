/*
 * Runs the page's media commands as coroutines that wait for dialogs and pool jobs and answer with
 * JSON text or an error message. Adding videos takes two calls joined by a token: one stages the
 * chosen path, the other takes the staged list and imports it. An attachment is answered in one
 * call, with a large file's text put aside under its token. Pool results are checked in layers:
 * first whether the job gave a result at all, then, where the work can fail, the result itself.
 */
#include "desktop/program/media_commands.hpp"

#include <memory>

#include "core/media/video_export.hpp"
#include "desktop/controller/flow_support.hpp"
#include "desktop/controller/media_ingest.hpp"
#include "desktop/controller/media_uploads.hpp"
#include "desktop/controller/media_vault.hpp"
#include "desktop/dialogs/file_location.hpp"
#include "desktop/pairing/pairing_commands.hpp"
#include "desktop/program/picked_picture_copy.hpp"
#include "desktop/shell/shell_commands.hpp"
#include "platform/runtime/blocking_pool.hpp"
#include "platform/runtime/one_shot.hpp"

namespace tarnix::desktop {

// The dialog takes a callback, and the one-shot turns that into something to await. A closed
// dialog and a one-shot that ends without an answer both come back as none, so callers have a
// single case to handle.
boost::asio::awaitable<std::optional<std::string>> ask_file(const framework::AppHandle& app,
                                                            framework::FileDialogOptions options, bool save) {
  using Answer = std::optional<std::string>;
  auto [sender, receiver] = platform::make_one_shot<Answer>();
  auto shared_sender = std::make_shared<platform::OneShotSender<Answer>>(std::move(sender));
  auto done = [shared_sender](Answer location) { shared_sender->send(std::move(location)); };
  if (save) {
    app->save_file(std::move(options), std::move(done));
  } else {
    app->pick_file(std::move(options), std::move(done));
  }
  auto answer = co_await receiver.receive();
  if (!answer) co_return std::nullopt;
  co_return std::move(*answer);
}

namespace {

BodyResult text_reply(std::string text) {
  return json_text_reply(std::move(text));
}

// The general pool stands in when there is no pool for media, so at least one of the two must be
// set.
platform::BlockingPool& media_pool(const Controller& controller) {
  const auto& services = controller.services();
  return services.media_blocking ? *services.media_blocking : *services.blocking;
}

}  // namespace

boost::asio::awaitable<BodyResult> media_pick_video(CommandCall call) {
  framework::FileDialogOptions options;
  options.title = "Add Videos";
  options.filters.push_back(framework::FileFilter{"Videos", {"mp4", "m4v", "mov", "webm"}});
  auto answer = co_await ask_file(call.app, std::move(options), false);
  if (!answer) co_return null_reply();
  auto path = local_path_from_location(*answer);
  if (!path) co_return std::unexpected(std::string(kCouldNotResolvePath) + path.error());
  // The dialog's filter is only an option passed to it, so the path's own type is checked here,
  // before anything is staged.
  if (!video_mime_for_path(*path)) co_return std::unexpected(std::string(kChooseVideo));
  StagedMedia staged;
  // A path without a name to display is still staged; `names` is then left empty.
  if (auto name = display_file_name(*path)) staged.names.push_back(std::move(*name));
  staged.token = call.state->controller->media().stage_media_files({*path});
  std::string out;
  staged_media_to_text(staged, out);
  co_return text_reply(std::move(out));
}

boost::asio::awaitable<BodyResult> media_pick_attachment(CommandCall call) {
  // Named before the await (GCC 12 mishandles temporaries in co_await).
  framework::FileDialogOptions options;
  options.title = "Attach File";
  auto answer = co_await ask_file(call.app, std::move(options), false);
  std::string out;
  if (!answer) {
    encode_media_pick_result(MediaPickNone{}, out);
    co_return text_reply(std::move(out));
  }
  auto path = local_path_from_location(*answer);
  if (!path) co_return std::unexpected(std::string(kCouldNotResolvePath) + path.error());
  auto staged = stage_picked_attachment(call.state->controller->media(), *path);
  if (!staged) co_return std::unexpected(std::move(staged.error()));
  // Points into `staged`, so what is added to the file below is part of the answer encoded at the
  // end.
  if (auto* file = std::get_if<MediaPickFile>(&*staged)) {
    // A large file's base64 text is made while the copy is: the page takes it
    // right after the answer, and it is then ready to go.
    auto [text_sender, text_receiver] = platform::make_one_shot<std::string>();
    // Posted without waiting, so it can run beside the copy job on a pool with more than one
    // thread. The job holds its own copy of the path and does not touch this coroutine's
    // variables.
    media_pool(*call.state->controller)
        .post([sender = std::make_shared<platform::OneShotSender<std::string>>(std::move(text_sender)),
               picked = *path] { sender->send(picked_file_base64(picked)); });
    // A large picture's small copy goes with the answer, made off the window
    // thread; none (an empty text) leaves the page to make its own. The job
    // is named before the await (GCC 12 mishandles temporaries in co_await).
    auto make_copy = [picked = *path, mime = file->mime] { return picked_picture_copy_url(picked, mime); };
    auto copy = co_await platform::run_blocking(media_pool(*call.state->controller), std::move(make_copy));
    // The copy is an extra: when its job gave no result the field stays as it was and the pick
    // still succeeds.
    if (copy) file->copy = std::move(*copy);
    auto text = co_await text_receiver.receive();
    // Stored before the reply is sent, so the text is there when the page comes with the token. A
    // missing or empty text is not stored, and the pick is answered all the same.
    if (text && !text->empty()) call.state->prepared_attachments.put(file->token, std::move(*text));
  }
  // Whichever alternative was staged is converted to the result type the encoder takes.
  std::visit([&out](const auto& picked) { encode_media_pick_result(MediaPickResult(picked), out); }, *staged);
  co_return text_reply(std::move(out));
}

// The registered job has to be unregistered on each way out: here when there is no staged list, on
// the pool thread when the import returns, and here again when the pool gives no outcome.
boost::asio::awaitable<BodyResult> media_ingest_staged(CommandCall call) {
  auto controller = call.state->controller;
  const std::uint64_t token = call.args.number("token");
  MediaState& media = controller->media();
  // The job is registered before the list is taken, so an Escape that comes
  // while the import waits for a pool thread still reaches it.
  auto [job, cancel] = media.register_ingest_job();
  auto paths = media.take_staged_media(token);
  // No work will start for this token, so nothing else would remove the job registered above.
  if (!paths) {
    media.unregister_ingest_job(job);
    co_return std::unexpected(std::string(kVideoGone));
  }
  auto work = [controller, paths = std::move(*paths), token, job = job, cancel = cancel]() {
    auto items = import_staged_videos(controller, paths, token, cancel);
    // Done on the pool thread as soon as the import returns, whether it succeeded or not, and
    // before the page gets its answer.
    controller->media().unregister_ingest_job(job);
    return items;
  };
  auto outcome = co_await platform::run_blocking(media_pool(*controller), std::move(work));
  // The work may not have reached its own unregister call, so the job is removed here.
  if (!outcome) {
    media.unregister_ingest_job(job);
    co_return std::unexpected(std::string(kBackgroundTaskEnded));
  }
  if (!*outcome) co_return std::unexpected(std::move(outcome->error()));
  std::string out;
  encode_media_item_list(**outcome, out);
  co_return text_reply(std::move(out));
}

// Collecting has no error result of its own, so the one error the page can get is that of a job
// that gave no result.
boost::asio::awaitable<BodyResult> media_status(CommandCall call) {
  auto controller = call.state->controller;
  auto work = [controller, ids = call.args.text_list("ids")]() {
    return collect_media_statuses(*controller, ids);
  };
  auto statuses = co_await platform::run_blocking(media_pool(*controller), std::move(work));
  if (!statuses) co_return std::unexpected(std::string(kBackgroundTaskEnded));
  std::string out;
  encode_media_status_list(*statuses, out);
  co_return text_reply(std::move(out));
}

namespace {

struct ProbedVideo {
  std::string mime;
  std::string name;
};

// Reads the first byte (so the header is known and the video decrypts) and
// gives the cached header's MIME and name.
std::expected<ProbedVideo, std::string> probe_video(Controller& controller, const MediaId& id) {
  // Both ends of the range are included, so 0 to 0 is one byte.
  auto first = read_video_range(controller, id, 0, 0);
  if (!first) return std::unexpected(media_error_message(first.error()));
  // The lock is held until the strings are copied into the result, so the caller needs no lock to
  // use them. It is taken only after the read has returned; an entry that is gone by then is
  // answered as unavailable.
  auto headers = controller.media().headers().lock();
  auto found = headers->find(id);
  if (found == headers->end()) return std::unexpected(std::string(kVideoUnavailable));
  return ProbedVideo{found->second->meta.mime, found->second->meta.name};
}

}  // namespace

// Works in two pool jobs with the dialog between them. The probe comes first, so a video that
// cannot be read is refused before the user is asked for a place, and its stored name gives the
// dialog its default.
boost::asio::awaitable<BodyResult> media_export(CommandCall call) {
  auto id = parse_media_id(call.args.text("id"));
  if (!id) co_return std::unexpected(std::string(kInvalidVideo));
  auto controller = call.state->controller;
  auto probe = [controller, id = *id]() { return probe_video(*controller, id); };
  auto probed = co_await platform::run_blocking(media_pool(*controller), std::move(probe));
  if (!probed) co_return std::unexpected(std::string(kBackgroundTaskEnded));
  if (!*probed) co_return std::unexpected(std::move(probed->error()));

  framework::FileDialogOptions options;
  options.title = "Export Video";
  options.default_name = media_export_default_name((*probed)->name);
  auto answer = co_await ask_file(call.app, std::move(options), true);
  // A closed dialog is not an error: the page gets false here, and true only after the file is
  // written.
  if (!answer) co_return json_text_reply("false");
  auto path = local_path_from_location(*answer);
  if (!path) co_return std::unexpected(std::string(kCouldNotResolvePath) + path.error());

  // The video is read anew through the range reader. The probe does not vouch for it, since the
  // dialog may have been open for long; a video that has become unreadable meanwhile shows up as
  // this job's error.
  auto write = [controller, id = *id, target = std::move(*path)]() {
    return export_video_to_path(media_range_reader(controller), id, target);
  };
  auto written = co_await platform::run_blocking(media_pool(*controller), std::move(write));
  if (!written) co_return std::unexpected(std::string(kBackgroundTaskEnded));
  if (!*written) co_return std::unexpected(std::move(written->error()));
  co_return json_text_reply("true");
}

}  // namespace tarnix::desktop
