/*
 * Holds the fixed list of commands with what is needed to dispatch each: its arguments, window
 * limit, decoy flag, thread or task, reply kind and need for the application. The argument lists
 * come first as constants and each row refers to one by span, so several commands can share a
 * list. Callers get the whole table through command_table or one row through find_command; nothing
 * changes it at run time, so reading it needs no lock.
 */
#include "desktop/shell/command_table.hpp"

#include <array>

namespace tarnix::desktop {

namespace {

using K = ArgKind;
using W = WindowLimit;
constexpr RunsOn kWin = RunsOn::window_thread;
constexpr RunsOn kTask = RunsOn::task;

// The element type and length are spelled out, since neither can be deduced from an empty list.
constexpr std::array<ArgSpec, 0> kNone{};
// These arrays need static lifetime, because rows keep a span to them and not a copy. Three editor
// commands share this one, so a change here changes what all three accept.
constexpr std::array kPayload{ArgSpec{"payload", K::any_json}};
constexpr std::array kRpcReply{ArgSpec{"id", K::unsigned_number}, ArgSpec{"result", K::any_json}};
constexpr std::array kUrl{ArgSpec{"url", K::text}};
constexpr std::array kNameUrl{ArgSpec{"name", K::text}, ArgSpec{"url", K::text}};
constexpr std::array kToken{ArgSpec{"token", K::unsigned_number}};
constexpr std::array kIds{ArgSpec{"ids", K::text_list}};
constexpr std::array kPlaying{ArgSpec{"id", K::text}, ArgSpec{"playing", K::flag}};
constexpr std::array kId{ArgSpec{"id", K::text}};
// Arguments are read in this order and the first bad one is reported: a call lacking both length
// and sha256 names length.
constexpr std::array kHeldPicture{ArgSpec{"id", K::text}, ArgSpec{"length", K::unsigned_number},
                                  ArgSpec{"sha256", K::text}};
constexpr std::array kKeep{ArgSpec{"keep", K::flag}};
constexpr std::array kDialogReply{ArgSpec{"id", K::unsigned_number}, ArgSpec{"response", K::dialog_response}};
constexpr std::array kPin{ArgSpec{"pin", K::text}};
constexpr std::array kInput{ArgSpec{"input", K::text}};
// customUrl is plain text, so it may be an empty string but not null or absent.
// sync_save_instant_sync and settings_save_instant_sync share this list.
constexpr std::array kInstantSync{ArgSpec{"enabled", K::flag}, ArgSpec{"customUrl", K::text}};
// config is also parsed into an S3SyncConfig during the read, so a body can get it from
// s3_config() instead of by key.
constexpr std::array kS3Test{ArgSpec{"config", K::s3_sync_config}, ArgSpec{"typedSecret", K::text}};
constexpr std::array kBytes{ArgSpec{"bytes", K::byte_list}};
constexpr std::array kChangePin{ArgSpec{"currentPin", K::text}, ArgSpec{"newPin", K::text}};
constexpr std::array kDecoyPin{ArgSpec{"decoyPin", K::text}};
constexpr std::array kNewDecoyPin{ArgSpec{"newDecoyPin", K::text}};
// The reader for target is given the whole arguments object. An entry listed before target would
// already have been moved out of it by then.
constexpr std::array kBiometric{ArgSpec{"target", K::biometric_target},
                                ArgSpec{"allowPasswordFallback", K::flag}};
constexpr std::array kVerified{ArgSpec{"verified", K::flag}};
constexpr std::array kWords{ArgSpec{"word1", K::text}, ArgSpec{"word2", K::text}};
// Only error may be left out; a reply that has no value to give must still send value, as null.
constexpr std::array kSelfTestReply{ArgSpec{"id", K::unsigned_number}, ArgSpec{"ok", K::flag},
                                    ArgSpec{"value", K::any_json}, ArgSpec{"error", K::optional_text}};

// needs_app comes before reply here but after it in CommandRow, so a row that sets reply must also
// spell out needs_app, as media_take_file does.
constexpr CommandRow row(std::string_view name, std::span<const ArgSpec> args, W window, bool decoy,
                         RunsOn runs_on, bool needs_app = false, ReplyKind reply = ReplyKind::json) {
  return CommandRow{name, args, window, decoy, runs_on, reply, needs_app};
}

constexpr bool kApp = true;
constexpr bool kDecoy = true;

// Names must be unique, since find_command stops at the first match and a second row would never
// be found. kCommandCount has to change with the rows: one row too many does not compile, and one
// too few would leave a default row at the end.
const std::array<CommandRow, kCommandCount> kTable{{
    // Main window, editor.
    row("editor_save", kPayload, W::any, false, kWin),
    row("editor_save_note", kPayload, W::any, false, kWin),
    row("bootstrap_editor", kNone, W::any, false, kWin),
    row("editor_ready", kNone, W::any, false, kWin, kApp),
    row("editor_rpc_reply", kRpcReply, W::main, false, kWin),
    row("editor_open_link", kUrl, W::any, false, kWin, kApp),
    row("editor_open_library", kPayload, W::any, false, kTask),
    row("editor_export_attachment", kNameUrl, W::any, false, kTask, kApp),
    // Media and recording.
    row("media_pick_attachment", kNone, W::any, false, kTask, kApp),
    row("media_pick_video", kNone, W::any, false, kTask, kApp),
    row("media_take_file", kToken, W::any, false, kWin, false, ReplyKind::bytes),
    row("media_ingest_staged", kToken, W::any, false, kTask),
    row("media_cancel_ingest", kNone, W::any, false, kWin),
    row("media_stage_clipboard", kNone, W::any, false, kWin),
    row("media_status", kIds, W::any, false, kTask),
    row("media_set_playing", kPlaying, W::any, false, kWin),
    row("media_export", kId, W::any, false, kTask, kApp),
    row("media_held_picture_copy", kHeldPicture, W::main, false, kTask),
    row("record_open", kNone, W::any, false, kWin),
    row("record_start", kNone, W::any, false, kWin),
    row("record_stop", kKeep, W::any, false, kWin),
    // Dialogs.
    row("dialog_reply", kDialogReply, W::main, false, kWin),
    row("dialog_login_pin", kPin, W::any, false, kTask),
    row("dialog_validate_pin_setup", kPin, W::any, false, kTask),
    row("dialog_validate_recovery", kInput, W::any, false, kTask),
    row("dialog_validate_pairing_pin", kPin, W::any, false, kTask),
    // Sync and pairing.
    row("sync_instant_status", kNone, W::any, false, kWin),
    row("sync_save_instant_sync", kInstantSync, W::any, false, kWin),
    row("sync_refresh_usage", kNone, W::any, false, kTask),
    // Only the main window's page shows the bucket settings dialog.
    row("sync_test_s3_connection", kS3Test, W::main, false, kTask),
    row("pairing_camera_start", kNone, W::any, false, kWin),
    row("pairing_camera_stop", kNone, W::any, false, kWin),
    row("pairing_paste_clipboard", kNone, W::any, false, kTask),
    row("pairing_choose_qr_image", kNone, W::any, false, kTask),
    row("pairing_decode_image_bytes", kBytes, W::any, false, kTask),
    // Settings window.
    row("settings_get_state", kNone, W::settings, false, kWin),
    row("settings_close", kNone, W::settings, false, kWin),
    row("settings_save_instant_sync", kInstantSync, W::settings, kDecoy, kWin),
    row("settings_sync_now", kNone, W::settings, kDecoy, kTask),
    row("settings_configure_s3", kNone, W::settings, kDecoy, kTask),
    row("settings_pair_qr", kNone, W::settings, kDecoy, kTask),
    row("settings_import_qr", kNone, W::settings, kDecoy, kTask),
    row("settings_disconnect_sync", kNone, W::settings, kDecoy, kTask),
    row("settings_refresh_usage", kNone, W::settings, kDecoy, kTask),
    row("settings_change_pin", kChangePin, W::settings, false, kTask),
    row("settings_enable_decoy", kDecoyPin, W::settings, kDecoy, kTask),
    row("settings_delete_decoy", kNone, W::settings, kDecoy, kTask),
    row("settings_change_decoy_pin", kNewDecoyPin, W::settings, kDecoy, kTask),
    row("settings_set_biometric", kBiometric, W::settings, kDecoy, kTask),
    row("settings_reveal_recovery", kNone, W::settings, kDecoy, kTask),
    row("settings_verify_recovery", kNone, W::settings, kDecoy, kTask),
    row("settings_import_evernote", kNone, W::settings, false, kTask, kApp),
    // Security-details window.
    row("sensitive_get_state", kNone, W::sensitive, false, kWin),
    row("sensitive_finish", kVerified, W::sensitive, false, kWin),
    row("sensitive_copy_secret", kNone, W::sensitive, false, kWin),
    row("sensitive_verify_spot_check", kWords, W::sensitive, false, kWin),
    row("sensitive_toggle_pairing_mode", kNone, W::sensitive, false, kWin),
    row("sensitive_export_pairing_png", kNone, W::sensitive, false, kTask),
    // Self-test scripts.
    row("self_test_reply", kSelfTestReply, W::main, false, kWin),
}};

}  // namespace

std::span<const CommandRow> command_table() {
  return kTable;
}

// Compares names exactly, case included, in a linear scan; an unknown name gives null. The pointer
// refers to the static table, so it stays valid for the whole run.
const CommandRow* find_command(std::string_view name) {
  for (const CommandRow& candidate : kTable) {
    if (candidate.name == name) return &candidate;
  }
  return nullptr;
}

std::string_view window_limit_label(WindowLimit limit) {
  switch (limit) {
    case WindowLimit::main:
      return "main";
    case WindowLimit::settings:
      return "settings";
    case WindowLimit::sensitive:
      return "sensitive";
    case WindowLimit::any:
      // Shares the empty result below, which means no limit and is not a window label to compare
      // with.
      break;
  }
  return "";
}

}  // namespace tarnix::desktop
