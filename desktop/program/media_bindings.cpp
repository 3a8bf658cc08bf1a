/*
 * Ties the page's media command names to the functions that answer them, and joins the media
 * handler to the controller. Commands that wait for dialogs or pool jobs are bound as tasks, the
 * recording ones as window bodies that reply directly. The handler has to be given to the builder
 * before a controller exists, so both sides share a slot that is filled when the state is ready.
 */
#include "desktop/program/media_bindings.hpp"

#include "desktop/controller/media_recording.hpp"
#include "desktop/program/held_picture_command.hpp"
#include "desktop/program/media_commands.hpp"
#include "desktop/program/media_handler.hpp"

namespace tarnix::desktop {

std::expected<void, std::string> bind_media_commands(CommandBodies& bodies) {
  const std::pair<std::string_view, TaskBody> rows[] = {
      {"editor_export_attachment", TaskBody(editor_export_attachment)},
      {"media_pick_attachment", TaskBody(media_pick_attachment)},
      {"media_pick_video", TaskBody(media_pick_video)},
      {"media_ingest_staged", TaskBody(media_ingest_staged)},
      {"media_status", TaskBody(media_status)},
      {"media_export", TaskBody(media_export)},
      {"media_held_picture_copy", TaskBody(media_held_picture_copy)},
  };
  for (auto& [name, body] : rows) {
    // The first name that cannot be bound ends the binding with its error; rows bound before it
    // are not taken back here.
    if (auto bound = bodies.bind(name, std::move(body)); !bound) return bound;
  }
  // Fits calls that give only success or an error to the reply type: success becomes null.
  auto unit_reply = [](std::expected<void, std::string> done) -> BodyResult {
    if (!done) return std::unexpected(std::move(done.error()));
    return null_reply();
  };
  const std::pair<std::string_view, WindowBody> window_rows[] = {
      {"record_open",
       [unit_reply](CommandCall& call) {
         return unit_reply(open_recording_session(call.state->controller));
       }},
      {"record_start",
       [unit_reply](CommandCall& call) {
         return unit_reply(start_camera_recording(call.state->controller));
       }},
      {"record_stop",
       [](CommandCall& call) {
         stop_recording(*call.state->controller, call.args.flag("keep"));
         return null_reply();
       }},
  };
  for (auto& [name, body] : window_rows) {
    if (auto bound = bodies.bind(name, std::move(body)); !bound) return bound;
  }
  return {};
}

void install_media_handler(framework::AppBuilder& builder, SetupOptions& options) {
  auto slot = std::make_shared<MediaHandlerSlot>();
  builder.media_handler = make_media_handler(slot);
  // Another callback may already be set; it is kept and called from the new one, not replaced.
  auto earlier = std::move(options.on_state_ready);
  // The slot is filled before the earlier callback runs, so whatever that starts finds the origin
  // and the controller in place. Each lock lasts for its own statement only.
  options.on_state_ready = [slot, earlier](const framework::AppHandle& app,
                                           const std::shared_ptr<DesktopState>& state) {
    *slot->app_origin.lock() = app->context().app_origin();
    *slot->controller.lock() = state->controller;
    if (earlier) earlier(app, state);
  };
}

}  // namespace tarnix::desktop
