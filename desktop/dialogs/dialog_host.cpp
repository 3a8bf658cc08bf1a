/*
 * Opens the app's dialogs, pickers and extra windows, and lets coroutines wait for their outcome.
 * A waiting call first registers a reply id or a one-shot channel, then asks the page, window or
 * picker, and suspends until the answer is sent; a channel that ends without a value counts as
 * cancelled or not verified. Page dialogs are answered through the shared reply table, and
 * security details through the shared sensitive display state, whose generation number tells one
 * display from the next. New windows are created on the UI thread. The host must be owned by a
 * shared_ptr, because its coroutines keep it alive through shared_from_this.
 */
#include "desktop/dialogs/dialog_host.hpp"

#include "core/json/writer.hpp"
#include "desktop/dialogs/file_location.hpp"
#include "platform/linux/atomic_file.hpp"

namespace tarnix::desktop {
namespace {

using framework::WindowOp;

// Takes a waiting request's id out of the table if its waiter goes away
// before an answer (the task was aborted).
struct PendingReply {
  std::shared_ptr<DialogReplyTable> table;
  std::uint64_t id = 0;
  // Stays false on an early return or when the coroutine frame is destroyed while suspended, and
  // the destructor then removes the id.
  bool settled = false;
  ~PendingReply() {
    if (!settled) table->cancel_dialog_reply(id);
  }
};

std::string json_string(std::string_view text) {
  std::string out;
  json::TextWriter(out).string(text);
  return out;
}

}  // namespace

framework::FileFilter vault_file_filter() {
  return {"Tarnixleaf Vault", {"tarnixvault"}};
}
framework::FileFilter qr_image_filter() {
  return {"Image", {"png", "jpg", "jpeg", "gif", "webp", "bmp"}};
}
framework::FileFilter png_image_filter() {
  return {"PNG Image", {"png"}};
}

// settings_aside_ is built from the member app_, as the parameter has been moved from by then.
// Members are initialised in the order the class declares them, so app_ must stay declared before
// settings_aside_.
DialogHost::DialogHost(framework::AppHandle app, std::shared_ptr<platform::Clipboard> clipboard,
                       std::shared_ptr<DialogReplyTable> replies,
                       std::shared_ptr<SensitiveDisplayState> sensitive,
                       std::shared_ptr<WindowProtection> protection)
    : app_(std::move(app)),
      clipboard_(std::move(clipboard)),
      replies_(std::move(replies)),
      sensitive_(std::move(sensitive)),
      protection_(std::make_shared<ProtectionCounter>(std::move(protection))),
      settings_aside_(std::make_shared<SettingsAside>(app_)) {}

boost::asio::awaitable<DialogResponse> DialogHost::request_dialog(DialogRequest request) {
  // Keeps the host alive while the coroutine is suspended. An asio awaitable does not start until
  // it is awaited, so the caller must keep the host alive up to that point.
  auto self = shared_from_this();
  if (!app_->has_window(kMainWindow)) co_return DialogCancelled{};
  std::optional<ProtectionHold> hold;
  // The request is examined here because it is moved into the envelope further down. The hold
  // lives in the coroutine frame, so it lasts through the wait and ends on every way out.
  if (dialog_request_is_protected(request)) hold.emplace(protection_, std::string(kMainWindow));
  // Also held until the coroutine ends, so it covers the whole time the dialog is waiting.
  SettingsAside::Hold aside(settings_aside_);
  (void)app_->window_do(kMainWindow, WindowOp::Focus);

  // Registered before the event is sent, so that even an immediate reply finds its id in the
  // table.
  auto [id, receiver] = replies_->register_dialog_reply();
  PendingReply pending{replies_, id};
  std::string payload;
  write_dialog_envelope_json(DialogEnvelope{id, std::move(request)}, payload);
  // If the event cannot be sent, no reply will come; returning lets pending take the id out again.
  if (!app_->emit_to(kMainWindow, "tarnix://dialog", payload)) co_return DialogCancelled{};

  std::optional<DialogResponse> answer = co_await receiver.receive();
  // Set as soon as the wait is over, with or without an answer, so the destructor does not cancel
  // an id that is already finished.
  pending.settled = true;
  if (!answer) co_return DialogCancelled{};
  co_return std::move(*answer);
}

// ---- security-details window ----

boost::asio::awaitable<bool> DialogHost::show_sensitive_display(SensitiveSession session) {
  auto self = shared_from_this();
  // Only one display exists at a time: the earlier one ends as not verified and its window is
  // destroyed, which frees the label for the new window.
  sensitive_->finish_sensitive_display(false);
  if (app_->has_window(kSensitiveWindow)) (void)app_->window_do(kSensitiveWindow, WindowOp::Destroy);

  framework::WindowConfig config;
  config.label = std::string(kSensitiveWindow);
  config.document = "sensitive.html";
  // Read now, because the session is moved away by begin_display below.
  config.title = std::string(sensitive_window_title(session));
  config.width = 490;
  config.height = 520;
  config.min_width = 420;
  config.min_height = 380;
  config.parent = std::string(kMainWindow);
  config.menu_bar = false;
  // The display begins before its window exists, so the page finds an active session when it first
  // asks for its state.
  auto [generation, finished] = sensitive_->begin_display(std::move(session));

  auto [built_sender, built] = platform::make_one_shot<bool>();
  // Held by shared_ptr so that the lambda carrying the sender can be copied.
  auto sender = std::make_shared<platform::OneShotSender<bool>>(std::move(built_sender));
  app_->run_on_ui_thread([app = app_, config = std::move(config), sender] {
    bool ok = app->create_window(config).has_value();
    if (ok) (void)app->window_do(kSensitiveWindow, WindowOp::Focus);
    sender->send(ok);
  });
  std::optional<bool> made = co_await built.receive();
  // An empty optional means the sender went away without the task reporting; it is treated like a
  // window that could not be created.
  if (!made || !*made) {
    // Ends the display begun above, which would otherwise stay active with no window to finish it.
    // The generation limits this to our own display.
    sensitive_->finish_own_display(generation, false);
    co_return false;
  }
  std::optional<bool> verified = co_await finished.receive();
  // A newer display that replaced this one owns the window now.
  if (sensitive_->finish_own_display(generation, false)) close_sensitive_window();
  // A channel that closed without a value counts as not verified.
  co_return verified.value_or(false);
}

boost::asio::awaitable<bool> DialogHost::show_save_recovery(std::vector<SecureString> words,
                                                            std::string fingerprint) {
  auto self = shared_from_this();
  co_return co_await show_sensitive_display(
      make_save_recovery_session(std::move(words), std::move(fingerprint), sensitive_->random()));
}

boost::asio::awaitable<void> DialogHost::show_reveal_recovery(std::optional<std::vector<SecureString>> words,
                                                              std::optional<SecureString> legacy_code,
                                                              std::string fingerprint) {
  auto self = shared_from_this();
  // The outcome is dropped: the caller only waits for the display to end.
  co_await show_sensitive_display(
      make_reveal_recovery_session(std::move(words), std::move(legacy_code), std::move(fingerprint)));
}

boost::asio::awaitable<void> DialogHost::show_pairing_qr(json::VaultId vault_id,
                                                         std::optional<VaultKey> vault_key,
                                                         S3SyncConfig settings,
                                                         SecureString secret_access_key, bool start_full) {
  auto self = shared_from_this();
  co_await show_sensitive_display(make_pairing_session(vault_id, std::move(vault_key), std::move(settings),
                                                       std::move(secret_access_key), start_full));
}

void DialogHost::close_sensitive_window() {
  // Each window is looked up first, since this also runs when either may already be gone, for
  // example at exit.
  if (app_->has_window(kSensitiveWindow)) (void)app_->window_do(kSensitiveWindow, WindowOp::Destroy);
  if (app_->has_window(kMainWindow)) (void)app_->window_do(kMainWindow, WindowOp::Focus);
}

void DialogHost::cancel_sensitive_display() {
  // The state is ended first, which lets a waiting coroutine finish; the window is then closed
  // even if no display was active.
  sensitive_->finish_sensitive_display(false);
  close_sensitive_window();
}

// ---- settings window ----

void DialogHost::open_settings_window() {
  // The lambda holds the app and not the host, so it may run after the host is gone. Looking for
  // the window and creating it happen in the same UI-thread task, so of two quick calls the second
  // finds the window made by the first.
  app_->run_on_ui_thread([app = app_] {
    if (app->has_window(kSettingsWindow)) {
      // Only this refresh moves the open window to the section the menu asked
      // for; the others bring new state into the section the person chose.
      (void)app->emit_to(kSettingsWindow, "tarnix://settings-refresh", R"({"sectionRequested":true})");
      (void)app->window_do(kSettingsWindow, WindowOp::Unminimize);
      (void)app->window_do(kSettingsWindow, WindowOp::Show);
      (void)app->window_do(kSettingsWindow, WindowOp::Focus);
      return;
    }
    framework::WindowConfig config;
    config.label = std::string(kSettingsWindow);
    config.document = "settings.html";
    config.title = "Tarnixleaf Settings";
    config.width = 640;
    config.height = 600;
    config.min_width = 520;
    config.min_height = 440;
    config.parent = std::string(kMainWindow);
    config.menu_bar = false;
    // The main page's own dialogs take the same PINs and bucket settings, so
    // the settings page may run in its web process and skip starting one.
    config.share_process_with = std::string(kMainWindow);
    // A window that could not be created is not reported; there is just nothing to focus.
    if (app->create_window(config)) (void)app->window_do(kSettingsWindow, WindowOp::Focus);
  });
}

void DialogHost::close_settings_window() {
  if (app_->has_window(kSettingsWindow)) (void)app_->window_do(kSettingsWindow, WindowOp::Destroy);
  // Focus goes back to the main window even when no settings window was open.
  if (app_->has_window(kMainWindow)) (void)app_->window_do(kMainWindow, WindowOp::Focus);
}

void DialogHost::refresh_settings_window() {
  if (app_->has_window(kSettingsWindow))
    (void)app_->emit_to(kSettingsWindow, "tarnix://settings-refresh", "null");
}

// ---- pickers ----

boost::asio::awaitable<std::optional<std::string>> DialogHost::show_file_dialog(
    PickerKind kind, framework::FileDialogOptions options) {
  auto self = shared_from_this();
  // The two optionals mean different things: the inner one is empty when the picker gives no
  // location, the outer one when the callback went away without being called. Callers see both as
  // no choice.
  auto [answer_sender, answer] = platform::make_one_shot<std::optional<std::string>>();
  auto sender =
      std::make_shared<platform::OneShotSender<std::optional<std::string>>>(std::move(answer_sender));
  auto done = [sender](std::optional<std::string> location) { sender->send(std::move(location)); };
  if (kind == PickerKind::Open) {
    app_->pick_file(std::move(options), std::move(done));
  } else {
    app_->save_file(std::move(options), std::move(done));
  }
  std::optional<std::optional<std::string>> location = co_await answer.receive();
  if (!location) co_return std::nullopt;
  co_return std::move(*location);
}

boost::asio::awaitable<std::optional<std::filesystem::path>> DialogHost::pick_local_path(
    PickerKind kind, framework::FileDialogOptions options) {
  auto self = shared_from_this();
  std::optional<std::string> location = co_await show_file_dialog(kind, std::move(options));
  if (!location) co_return std::nullopt;
  auto path = local_path_from_location(*location);
  // A location that is not a usable local path looks the same as a cancelled picker here; the
  // reason is dropped.
  if (!path) co_return std::nullopt;
  co_return std::move(*path);
}

boost::asio::awaitable<std::optional<std::filesystem::path>> DialogHost::pick_vault_import_file() {
  framework::FileDialogOptions options;
  options.title = "Import Vault";
  options.filters = {vault_file_filter()};
  // Needs no hold on the host of its own: pick_local_path takes one, and nothing here uses the
  // host afterwards.
  co_return co_await pick_local_path(PickerKind::Open, std::move(options));
}

boost::asio::awaitable<std::optional<std::filesystem::path>> DialogHost::pick_vault_export_file(
    std::string default_name) {
  framework::FileDialogOptions options;
  options.title = "Export Vault";
  options.filters = {vault_file_filter()};
  options.default_name = std::move(default_name);
  co_return co_await pick_local_path(PickerKind::Save, std::move(options));
}

boost::asio::awaitable<std::optional<std::filesystem::path>> DialogHost::pick_qr_image_file() {
  framework::FileDialogOptions options;
  options.title = "Import Pairing QR Image";
  options.filters = {qr_image_filter()};
  co_return co_await pick_local_path(PickerKind::Open, std::move(options));
}

boost::asio::awaitable<std::expected<std::optional<std::string>, std::string>> DialogHost::save_pairing_png(
    std::string default_name, std::vector<std::uint8_t> png) {
  auto self = shared_from_this();
  framework::FileDialogOptions options;
  options.title = "Save Pairing QR Image";
  options.filters = {png_image_filter()};
  options.default_name = std::move(default_name);
  std::optional<std::string> location = co_await show_file_dialog(PickerKind::Save, std::move(options));
  // Cancelling is a success with no name, so the caller can tell it from a failure to save.
  if (!location) co_return std::optional<std::string>{};
  auto path = local_path_from_location(*location);
  // Unlike pick_local_path, this reports an unusable location, because the person did choose a
  // place and would expect a file there.
  if (!path) co_return std::unexpected("Could not resolve selected file path: " + path.error());
  auto written = platform::write_file_atomically(*path, png, false);
  if (!written)
    co_return std::unexpected("Could not write QR image: " +
                              platform::display_platform_error(written.error()));
  // Only the last part of the path is returned: saving to /home/me/pair.png gives pair.png. The
  // default name stands in when the path has no last part.
  std::string name = path->filename().string();
  if (name.empty()) name = std::string(kDefaultPairingPngName);
  co_return std::optional<std::string>(std::move(name));
}

// ---- camera events ----

void DialogHost::emit_to_main(std::string_view event, std::string_view payload) {
  // An event is dropped when the main window is gone, and a failed send is ignored.
  if (app_->has_window(kMainWindow)) (void)app_->emit_to(kMainWindow, event, payload);
}

void DialogHost::emit_to_main(std::string_view event, std::string&& payload) {
  if (app_->has_window(kMainWindow)) (void)app_->emit_to(kMainWindow, event, std::move(payload));
}

void DialogHost::send_camera_frame(CameraFrameEvent frame) {
  std::string payload;
  write_camera_frame_event_json(frame, payload);
  emit_to_main("tarnix://camera-frame", std::move(payload));  // a frame's image: handed over, not copied
}

void DialogHost::send_camera_detected(std::string text) {
  std::string payload = json_string(text);
  // Passing the named string picks the string_view overload, so payload still owns its bytes and
  // can be zeroed below. Moving it in would hand the buffer away before the wipe.
  emit_to_main("tarnix://camera-detected", payload);
  secure_zero(payload.data(), payload.size());  // a pairing text may carry a vault key
  secure_zero(text.data(), text.size());
}

void DialogHost::send_camera_error(std::string message) {
  // The temporary string picks the overload that takes over the buffer, as there is nothing to
  // wipe here.
  emit_to_main("tarnix://camera-error", json_string(message));
}

}  // namespace tarnix::desktop
