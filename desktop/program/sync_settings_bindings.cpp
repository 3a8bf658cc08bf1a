/*
 * Serves the sync and pairing commands. Window bodies answer directly, while task bodies are
 * coroutines that await a flow first. Saving instant sync and refreshing the usage each exist in a
 * sync_ and a settings_ form with the same work behind them: the first replies with just the
 * affected part, the second with the full settings state. Flows that may move the focus are
 * followed by a focus request for the calling window.
 */
#include "desktop/program/sync_settings_bindings.hpp"

#include <utility>

#include "core/json/value.hpp"
#include "desktop/sync_setup/configure_s3.hpp"
#include "desktop/sync_setup/pair_qr.hpp"
#include "desktop/sync_setup/pairing_camera.hpp"
#include "desktop/sync_setup/pairing_import.hpp"
#include "desktop/flows/settings_state.hpp"
#include "desktop/sync_setup/sync_config_apply.hpp"
#include "desktop/sync_setup/sync_tab.hpp"

namespace tarnix::desktop {

namespace {

// The settings window had to give the focus to the main window for a dialog;
// it gets it back. A failure of that request is ignored.
void refocus_caller(const CommandCall& call) {
  // The label comes from the call, so the focus goes back to the window that sent the command and
  // not to a fixed one.
  if (call.app) (void)call.app->window_do(call.label, framework::WindowOp::Focus);
}

// Called last in the bodies below, so that the page receives the state as it is after the work,
// not as it was when the command arrived.
BodyResult settings_reply(CommandCall& call) {
  auto text = settings_state_json(*call.state->controller);
  if (!text) return std::unexpected(std::move(text.error()));
  return json_text_reply(std::move(*text));
}

BodyResult instant_sync_reply(const InstantSyncView& view) {
  std::string text;
  write_instant_sync_view_json(view, text);
  return json_text_reply(std::move(text));
}

BodyResult sync_save_instant_sync(CommandCall& call) {
  auto view = save_instant_sync_settings(*call.state->controller, call.args.flag("enabled"),
                                         call.args.text("customUrl"));
  if (!view) return std::unexpected(std::move(view.error()));
  return instant_sync_reply(*view);
}

BodyResult settings_save_instant_sync(CommandCall& call) {
  auto view = save_instant_sync_settings(*call.state->controller, call.args.flag("enabled"),
                                         call.args.text("customUrl"));
  // Of the returned view only the error is used here.
  if (!view) return std::unexpected(std::move(view.error()));
  return settings_reply(call);
}

boost::asio::awaitable<BodyResult> sync_refresh_usage(CommandCall call) {
  auto notice = co_await refresh_bucket_usage(call.state->controller);
  if (!notice) co_return std::unexpected(std::move(notice.error()));
  std::string text;
  write_usage_notice_json(*notice, text);
  co_return json_text_reply(std::move(text));
}

boost::asio::awaitable<BodyResult> settings_refresh_usage(CommandCall call) {
  auto notice = co_await refresh_bucket_usage(call.state->controller);
  // On success the notice itself is dropped; the page reads the usage from the settings state
  // instead.
  if (!notice) co_return std::unexpected(std::move(notice.error()));
  co_return settings_reply(call);
}

boost::asio::awaitable<BodyResult> sync_test_s3_connection(CommandCall call) {
  S3SyncConfig config = call.args.s3_config();
  std::string typed = call.args.take_text("typedSecret");
  auto tested = co_await test_s3_connection(call.state->controller, std::move(config), std::move(typed));
  if (!tested) co_return std::unexpected(std::move(tested.error()));
  // A null reply means that the test succeeded; a failed one has already returned its error text.
  co_return null_reply();
}

boost::asio::awaitable<BodyResult> settings_sync_now(CommandCall call) {
  // The sync is awaited before the state is read; it hands back no outcome of its own here.
  co_await sync_now_and_wait(call.state->controller);
  co_return settings_reply(call);
}

boost::asio::awaitable<BodyResult> settings_disconnect_sync(CommandCall call) {
  co_await disconnect_sync(call.state->controller);
  // Runs however the flow went, since no result comes back from it: a cancelled dialog and a
  // finished one both end with the focus request and the current state as the reply.
  refocus_caller(call);
  co_return settings_reply(call);
}

boost::asio::awaitable<BodyResult> settings_configure_s3(CommandCall call) {
  co_await configure_s3_flow(call.state->controller);
  refocus_caller(call);
  co_return settings_reply(call);
}

boost::asio::awaitable<BodyResult> settings_import_qr(CommandCall call) {
  co_await pairing_import_flow(call.state->controller);
  refocus_caller(call);
  co_return settings_reply(call);
}

boost::asio::awaitable<BodyResult> settings_pair_qr(CommandCall call) {
  co_await pair_qr_flow(call.state->controller);
  refocus_caller(call);
  // Unlike the import above, this sends no new settings state back.
  co_return null_reply();
}

boost::asio::awaitable<BodyResult> pairing_paste_clipboard(CommandCall call) {
  auto text = co_await read_pairing_from_clipboard(call.state->controller);
  if (!text) co_return std::unexpected(std::move(text.error()));
  // The clipboard holds plain text, so it is wrapped in a json::Value and written out as a JSON
  // string; json_text_reply would pass it on as if it were JSON already.
  co_return json_reply(json::Value(std::move(*text)));
}

BodyResult pairing_camera_start(CommandCall& call) {
  auto started = start_pairing_camera(call.state->controller);
  if (!started) return std::unexpected(std::move(started.error()));
  return null_reply();
}

BodyResult pairing_camera_stop(CommandCall& call) {
  // Reports no failure: the reply is null whether or not a camera was running.
  stop_pairing_camera(*call.state->controller);
  return null_reply();
}

}  // namespace

std::expected<void, std::string> bind_sync_settings_commands(CommandBodies& bodies) {
  const std::pair<std::string_view, WindowBody> window_rows[] = {
      {"sync_save_instant_sync", WindowBody(sync_save_instant_sync)},
      {"settings_save_instant_sync", WindowBody(settings_save_instant_sync)},
      {"pairing_camera_start", WindowBody(pairing_camera_start)},
      {"pairing_camera_stop", WindowBody(pairing_camera_stop)},
  };
  // The two kinds of body have different types and so need a table each. A failure among the
  // window rows returns before the task rows are built.
  for (auto& [name, body] : window_rows) {
    if (auto bound = bodies.bind(name, std::move(body)); !bound) return bound;
  }
  const std::pair<std::string_view, TaskBody> task_rows[] = {
      {"sync_refresh_usage", TaskBody(sync_refresh_usage)},
      {"settings_refresh_usage", TaskBody(settings_refresh_usage)},
      {"sync_test_s3_connection", TaskBody(sync_test_s3_connection)},
      {"settings_sync_now", TaskBody(settings_sync_now)},
      {"settings_disconnect_sync", TaskBody(settings_disconnect_sync)},
      {"settings_configure_s3", TaskBody(settings_configure_s3)},
      {"settings_import_qr", TaskBody(settings_import_qr)},
      {"settings_pair_qr", TaskBody(settings_pair_qr)},
      {"pairing_paste_clipboard", TaskBody(pairing_paste_clipboard)},
  };
  for (auto& [name, body] : task_rows) {
    if (auto bound = bodies.bind(name, std::move(body)); !bound) return bound;
  }
  return {};
}

}  // namespace tarnix::desktop
