#pragma once
// The page commands the shell answers: one row per command with its JSON
// arguments (key and kind, read in this order), the window whose page may call
// it, whether it refuses while the decoy vault is open, whether its body runs on
// the window thread or as a task, and its reply kind. Nothing else is a command.
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnix::desktop {

enum class ArgKind : std::uint8_t {
  text,              // a JSON string
  flag,              // true or false
  unsigned_number,   // a non-negative JSON integer that fits 64 bits
  any_json,          // any value, null included (absent is refused)
  optional_text,     // a string or null; absent reads as null
  text_list,         // an array of strings
  byte_list,         // an array of integers 0 to 255
  dialog_response,   // the dialog answer form, an object tagged by "kind"
  s3_sync_config,    // the bucket settings object (object or array form)
  biometric_target,  // "none", "main" or "decoy"
};

// Which window's page may call a command. `main` is for the reply commands,
// which answer requests sent only to the main window.
enum class WindowLimit : std::uint8_t { any, main, settings, sensitive };
enum class RunsOn : std::uint8_t { window_thread, task };
enum class ReplyKind : std::uint8_t { json, bytes };

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

struct CommandRow {
  std::string_view name;
  std::span<const ArgSpec> args;
  WindowLimit window = WindowLimit::any;
  bool decoy_refusal = false;
  RunsOn runs_on = RunsOn::window_thread;
  ReplyKind reply = ReplyKind::json;
  bool needs_app = false;  // the body uses the application handle
};

inline constexpr std::size_t kCommandCount = 59;

std::span<const CommandRow> command_table();

// Exact, case-sensitive match of the whole name; nullptr for any other name.
const CommandRow* find_command(std::string_view name);

std::string_view window_limit_label(WindowLimit limit);

}  // namespace tarnix::desktop
