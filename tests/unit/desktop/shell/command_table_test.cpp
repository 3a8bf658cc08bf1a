// Every page command through the dispatcher on the in-memory framework, with
// recording bodies: argument reading, window limits, the decoy refusal, task
// rows and the names that are no command.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>

#include "desktop/app/app_context.hpp"
#include "desktop/shell/command_bodies.hpp"
#include "framework/fake/fake_app.hpp"
#include "tests/unit/desktop/controller/controller_fixture.hpp"

namespace fw = tarnix::framework;

namespace tarnix::desktop::testing {
namespace {

// One window for each label a row can be limited to, so a limited row has exactly one window that
// may call it and two that may not.
const std::vector<std::string> kLabels{"main", "settings", "sensitive"};

// Gives one JSON text per kind that the argument reader accepts. It is put into the arguments as
// it stands, so strings carry their own quotes.
std::string valid_value(ArgKind kind) {
  switch (kind) {
    case ArgKind::text:
      return R"("x")";
    case ArgKind::flag:
      return "true";
    case ArgKind::unsigned_number:
      return "7";
    case ArgKind::any_json:
      return R"({"a":[1,null]})";
    case ArgKind::optional_text:
      return R"("t")";
    case ArgKind::text_list:
      return R"(["a","b"])";
    case ArgKind::byte_list:
      return "[0,255]";
    case ArgKind::dialog_response:
      return R"({"kind":"cancelled"})";
    case ArgKind::s3_sync_config:
      return R"({"endpoint":"http://127.0.0.1:9","region":"r","bucket":"b","prefix":"","pathStyle":true,)"
             R"("accessKeyId":"k"})";
    case ArgKind::biometric_target:
      return R"("main")";
  }
  return "null";
}

// Values that the reader must refuse for each kind. The list is empty for any_json, which takes
// every JSON value, and null is not listed for optional_text.
std::vector<std::string> wrong_values(ArgKind kind) {
  switch (kind) {
    case ArgKind::text:
      return {"1", "null", "true", "[]", R"({"a":"b"})"};
    case ArgKind::flag:
      return {"1", R"("true")", "null", "0"};
    case ArgKind::unsigned_number:
      // 1.0 and 1e2 are whole numbers in value but are still refused, so the written form of the
      // number counts too.
      return {"-1", "1.5", "1.0", R"("1")", "null", "true", "1e2"};
    case ArgKind::any_json:
      return {};
    case ArgKind::optional_text:
      return {"1", "true", "[]"};
    case ArgKind::text_list:
      return {R"("a")", "[1]", "null", R"([null])"};
    case ArgKind::byte_list:
      // 256 and -1 lie just outside the range of a byte, next to the 0 and 255 used as valid
      // values.
      return {"[256]", "[-1]", R"("x")", "[1.5]", R"(["1"])"};
    case ArgKind::dialog_response:
      return {R"("cancelled")", "{}", "null", R"({"kind":1})"};
    case ArgKind::s3_sync_config:
      return {R"("x")", "{}", "null"};
    case ArgKind::biometric_target:
      // "Main" is refused although "main" is valid: upper and lower case are told apart.
      return {R"("other")", "1", R"("Main")", "null"};
  }
  return {};
}

// Writes the row's arguments as a JSON object, with one left out or one replaced by raw JSON text.
// For a row with keys a and b, skipping index 0 gives an object with b alone, and no stray comma.
std::string args_json(const CommandRow& row, std::optional<std::size_t> skip = {},
                      std::optional<std::pair<std::size_t, std::string>> replace = {}) {
  std::string out = "{";
  bool first = true;
  for (std::size_t i = 0; i < row.args.size(); ++i) {
    // An empty optional equals no index, so nothing is skipped by default.
    if (skip == i) continue;
    if (!first) out += ',';
    first = false;
    out += '"' + std::string(row.args[i].key) + "\":";
    out += replace && replace->first == i ? replace->second : valid_value(row.args[i].kind);
  }
  return out + "}";
}

// A window from which the row must be accepted. Rows without a limit could use any, and main is
// taken.
std::string allowed_label(const CommandRow& row) {
  return row.window == WindowLimit::any ? "main" : std::string(window_limit_label(row.window));
}

class CommandTableTest : public ControllerTest {
 protected:
  // Binds a recording body to every row, of the kind its runs_on asks for, because bind refuses
  // the other kind. It then starts an app whose setup manages the state and opens the three
  // windows. Whatever a test sees in the recorded calls has therefore passed all of the
  // dispatcher's checks.
  CommandTableTest() {
    auto registry = std::make_shared<CommandBodies>();
    for (const CommandRow& row : command_table()) {
      std::string name(row.name);
      if (row.runs_on == RunsOn::window_thread) {
        EXPECT_TRUE(registry->bind(row.name, WindowBody([this, name](CommandCall& call) -> BodyResult {
                                     record(name, call.label);
                                     return null_reply();
                                   })));
      } else {
        // A task body takes the call by value because it may be suspended after the dispatcher has
        // returned. A window body finishes within the call and can take a reference.
        EXPECT_TRUE(registry->bind(
            row.name, TaskBody([this, name](CommandCall call) -> boost::asio::awaitable<BodyResult> {
              record(name, call.label);
              // The call is recorded before this wait, so a test can see that the body has begun
              // while its reply is still held back. Without a receiver the body answers at once.
              if (name == "settings_sync_now" && hold_task) (void)co_await hold_task->receive();
              co_return null_reply();
            })));
      }
    }
    bodies = registry;
    // Must be set before the app starts, since the setup callback copies this member into the
    // managed state.
    controller = make_controller();
    fw::AppBuilder builder;
    builder.commands = [registry = bodies](fw::Invocation& call) { return invoke_handler(registry, call); };
    builder.setup = [this](const fw::AppHandle& handle) -> std::expected<void, fw::Error> {
      auto state = std::make_shared<DesktopState>();
      state->controller = controller;
      state->rpc_replies = std::make_shared<RpcReplyTable>();
      handle->manage(state);
      for (const auto& label : kLabels) {
        fw::WindowConfig config;
        config.label = label;
        if (auto made = handle->create_window(config); !made) return made;
      }
      return {};
    };
    app = fw::fake::FakeApp::build(std::move(builder), generate_app_context());
    EXPECT_TRUE(app->start());
  }

  // Bodies and tests may use the list from different threads, so it is touched only under the
  // lock.
  void record(const std::string& name, const std::string& label) {
    std::lock_guard guard(mutex);
    calls.emplace_back(name, label);
  }
  // Empties the list as it reads it, so each check covers just the calls made since the one
  // before.
  std::vector<std::pair<std::string, std::string>> take_calls() {
    std::lock_guard guard(mutex);
    return std::exchange(calls, {});
  }

  fw::CommandReply call(const std::string& label, std::string_view name, const std::string& args) {
    return app->invoke_and_wait(label, std::string(name), args);
  }

  std::shared_ptr<const CommandBodies> bodies;
  std::shared_ptr<Controller> controller;
  std::shared_ptr<fw::fake::FakeApp> app;
  // Empty unless a test wants settings_sync_now to wait. It can serve one call only, as the sender
  // releases it once.
  std::optional<platform::OneShotReceiver<bool>> hold_task;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> calls;
};

// Gives an empty string for any reply that is not an error, so comparing with a message also
// checks the kind of reply.
std::string error_text(const fw::CommandReply& reply) {
  const auto* error = std::get_if<fw::ErrorReply>(&reply);
  return error ? error->message : std::string();
}

// The recording bodies all answer null, so this tells that the body was reached and its reply came
// back as JSON.
bool is_null_json(const fw::CommandReply& reply) {
  const auto* json = std::get_if<fw::JsonReply>(&reply);
  return json && json->json == "null";
}

// Pins the shape of the table, so adding a row or changing its window, thread or decoy mark has to
// be repeated here on purpose. The counts are tied together: 17, 6 and 5 limited rows leave 31 of
// the 59 open to any window, and 27 window-thread rows leave 32 tasks.
TEST(CommandTable, GoldenCounts) {
  auto table = command_table();
  ASSERT_EQ(table.size(), 59u);
  std::set<std::string_view> names;
  std::size_t window_thread = 0, settings = 0, sensitive = 0, main = 0, decoy = 0;
  for (const CommandRow& row : table) {
    names.insert(row.name);
    // Names have 11 to 29 characters and none has 13. OtherNamesAreNotCommands relies on these
    // bounds for names that are too short or of the unused length.
    EXPECT_GE(row.name.size(), 11u);
    EXPECT_LE(row.name.size(), 29u);
    EXPECT_NE(row.name.size(), 13u);
    window_thread += row.runs_on == RunsOn::window_thread;
    settings += row.window == WindowLimit::settings;
    sensitive += row.window == WindowLimit::sensitive;
    main += row.window == WindowLimit::main;
    decoy += row.decoy_refusal;
    if (row.decoy_refusal) {
      // The decoy mark is meant for rows of the settings window only.
      EXPECT_EQ(row.window, WindowLimit::settings) << row.name;
    }
    // Compares addresses, not contents: the lookup must give the row in the table itself, and
    // command_table() must hand out a view of that same table.
    EXPECT_EQ(find_command(row.name), &row);
  }
  // The set drops repeated names, so 59 here means that all names differ.
  EXPECT_EQ(names.size(), 59u);
  // dialog_validate_recovery opens a vault of up to 128 MiB, and pairing_paste_clipboard decodes a
  // clipboard image on the blocking pool: tasks, not window-thread rows.
  EXPECT_EQ(window_thread, 27u);
  EXPECT_EQ(settings, 17u);
  EXPECT_EQ(sensitive, 6u);
  EXPECT_EQ(decoy, 13u);
  // The reply commands answer requests made only to the main window; the
  // bucket connection test belongs to the main window's settings dialog; a
  // copy of a picture in a note is the notebook page's alone.
  EXPECT_EQ(main, 5u);
  for (auto name : {"dialog_reply", "editor_rpc_reply", "self_test_reply", "sync_test_s3_connection",
                    "media_held_picture_copy"}) {
    EXPECT_EQ(find_command(name)->window, WindowLimit::main) << name;
  }
  std::size_t bytes = 0;
  for (const CommandRow& row : table) bytes += row.reply == ReplyKind::bytes;
  EXPECT_EQ(bytes, 1u);
  EXPECT_EQ(find_command("media_take_file")->reply, ReplyKind::bytes);
}

// A bind is refused for an unknown name, for a body of the wrong kind and for a row that has a
// body already. Just one bind succeeds, so 58 of the 59 rows stay unbound, and the refused ones
// leave nothing behind.
TEST(CommandTable, BindingChecksTheRow) {
  CommandBodies registry;
  auto window_body = WindowBody([](CommandCall&) { return null_reply(); });
  auto task_body =
      TaskBody([](CommandCall) -> boost::asio::awaitable<BodyResult> { co_return null_reply(); });
  EXPECT_FALSE(registry.bind("no_such_command", window_body));
  EXPECT_FALSE(registry.bind("media_status", window_body));  // a task row
  EXPECT_FALSE(registry.bind("editor_save", task_body));     // a window-thread row
  EXPECT_TRUE(registry.bind("editor_save", window_body));
  EXPECT_FALSE(registry.bind("editor_save", window_body));  // bound already
  EXPECT_EQ(registry.unbound_names().size(), 58u);
}

TEST_F(CommandTableTest, ValidArgumentsReachTheBodyFromTheAllowedWindow) {
  for (const CommandRow& row : command_table()) {
    const std::string label = allowed_label(row);
    auto reply = call(label, row.name, args_json(row));
    EXPECT_TRUE(is_null_json(reply)) << row.name << ": " << error_text(reply);
    auto seen = take_calls();
    // Fatal because the next lines read the first entry. Exactly one call also rules out a body
    // that runs twice.
    ASSERT_EQ(seen.size(), 1u) << row.name;
    EXPECT_EQ(seen[0].first, row.name);
    EXPECT_EQ(seen[0].second, label);
  }
}

// Breaks one argument at a time and keeps the others valid, so the error has to name the broken
// key. All calls come from an allowed window, which leaves the argument as the only reason for a
// refusal.
TEST_F(CommandTableTest, UnreadableArgumentsNeverReachTheBody) {
  for (const CommandRow& row : command_table()) {
    const std::string label = allowed_label(row);
    for (std::size_t i = 0; i < row.args.size(); ++i) {
      const std::string key(row.args[i].key);
      auto absent = call(label, row.name, args_json(row, i));
      if (row.args[i].kind == ArgKind::optional_text) {
        EXPECT_TRUE(is_null_json(absent)) << row.name;
        // An absent optional argument is valid and the body runs. Its record is dropped here, or
        // the check for an empty list after the loop would fail.
        take_calls();
      } else {
        EXPECT_EQ(error_text(absent), "invalid argument \"" + key + "\" of command \"" +
                                          std::string(row.name) + "\": missing required key")
            << row.name;
      }
      for (const auto& wrong : wrong_values(row.args[i].kind)) {
        auto reply = call(label, row.name, args_json(row, std::nullopt, std::make_pair(i, wrong)));
        const std::string text = error_text(reply);
        // Only the start is fixed, as the rest of the message depends on the kind of argument and
        // on the value.
        EXPECT_TRUE(text.starts_with("invalid argument \"" + key + "\" of command \"" +
                                     std::string(row.name) + "\": "))
            << row.name << " " << key << "=" << wrong << " gave " << text;
      }
    }
    EXPECT_TRUE(take_calls().empty()) << row.name;
    // Arguments that are no JSON object text.
    if (!row.args.empty()) {
      // An unfinished object. Rows without arguments are left out of this check.
      EXPECT_FALSE(error_text(call(label, row.name, "{")).empty()) << row.name;
    }
    EXPECT_TRUE(take_calls().empty()) << row.name;
  }
}

// Calls every row from every window with valid arguments, so the window alone decides. A refused
// call must also leave no record, which shows that the check comes before the body and not after
// it.
TEST_F(CommandTableTest, LimitedCommandsRefuseEveryOtherWindow) {
  std::size_t refused = 0;
  for (const CommandRow& row : command_table()) {
    for (const auto& label : kLabels) {
      auto reply = call(label, row.name, args_json(row));
      const bool allowed = row.window == WindowLimit::any || label == window_limit_label(row.window);
      if (allowed) {
        EXPECT_TRUE(is_null_json(reply)) << row.name << " from " << label;
      } else {
        ++refused;
        EXPECT_EQ(error_text(reply), "Unauthorized window.") << row.name << " from " << label;
      }
      EXPECT_EQ(take_calls().size(), allowed ? 1u : 0u) << row.name << " from " << label;
    }
  }
  // Each of the 28 limited rows is refused by two of the three windows, which makes 56. The count
  // guards against a loop that passes because no row was limited.
  EXPECT_EQ(refused, 2u * (17 + 6 + 5));
}

// Both calls come from a window that is not allowed. The first also lacks a key and gets the
// argument error; the second is complete, an empty customUrl being a valid text, and only then is
// the window refused.
TEST_F(CommandTableTest, ArgumentsAreReadBeforeTheWindowCheck) {
  auto reply = call("main", "settings_save_instant_sync", R"({"enabled":true})");
  EXPECT_EQ(error_text(reply),
            "invalid argument \"customUrl\" of command \"settings_save_instant_sync\": missing required key");
  reply = call("main", "settings_save_instant_sync", R"({"enabled":true,"customUrl":""})");
  EXPECT_EQ(error_text(reply), "Unauthorized window.");
  EXPECT_TRUE(take_calls().empty());
}

TEST_F(CommandTableTest, DecoyVaultRefusesTheMarkedSettingsCommands) {
  // The flag opens the vault as the decoy, which the next line confirms before the refusals are
  // counted.
  open_vault(*controller, true, notebook({make_note("a", "A")}));
  ASSERT_TRUE(controller->is_decoy_active());
  std::size_t refused = 0;
  for (const CommandRow& row : command_table()) {
    auto reply = call(allowed_label(row), row.name, args_json(row));
    if (row.decoy_refusal) {
      ++refused;
      EXPECT_EQ(error_text(reply), "Unavailable.") << row.name;
      // The refusal has to come from the dispatcher, before the body. Rows without the mark must
      // go on working as usual, or the decoy would give itself away by more than the marked
      // commands.
      EXPECT_TRUE(take_calls().empty()) << row.name;
    } else {
      EXPECT_TRUE(is_null_json(reply)) << row.name;
      EXPECT_EQ(take_calls().size(), 1u) << row.name;
    }
  }
  EXPECT_EQ(refused, 13u);
  // The window check comes first.
  EXPECT_EQ(error_text(call("main", "settings_sync_now", "{}")), "Unauthorized window.");
}

TEST_F(CommandTableTest, TaskRowsAnswerWhenTheirTaskEnds) {
  platform::OneShotSender<bool> release;
  {
    auto [sender, receiver] = platform::make_one_shot<bool>();
    release = std::move(sender);
    // Must be in place before the command is sent, because the body looks for it right after
    // recording the call.
    hold_task.emplace(std::move(receiver));
  }
  auto pending = app->invoke("settings", "settings_sync_now", "{}");
  // The dispatcher has taken the call; the body waits until released.
  while (take_calls().empty()) std::this_thread::yield();
  // A wait of zero only asks whether the reply is there. The body is known to have begun, so a
  // timeout means the reply is waiting for the task.
  EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Without this the get() below would block for good.
  release.send(true);
  EXPECT_TRUE(is_null_json(pending.get()));
  // An argument error of a task row also arrives from the task.
  EXPECT_EQ(error_text(call("settings", "settings_enable_decoy", "{}")),
            "invalid argument \"decoyPin\" of command \"settings_enable_decoy\": missing required key");
}

TEST_F(CommandTableTest, OtherNamesAreNotCommands) {
  // Near misses of real names: other case, spaces around, one letter short, a trailing newline and
  // the empty string. Three have 13 characters, a length that no command has, so a lookup that
  // goes by length has to cope with finding nothing there.
  std::vector<std::string> names{"Editor_save",   "EDITOR_SAVE",   "editor_save ",
                                 " editor_save",  "editor_sav",    "abcdefghijklm",
                                 "editor_saveXY", "media_take_fi", "",
                                 "editor_save\n"};
  for (const auto& name : names) {
    EXPECT_EQ(find_command(name), nullptr) << name;
    auto reply = call("main", name, "{}");
    // The name is repeated in the message exactly as it was sent, spaces and newline included.
    EXPECT_EQ(error_text(reply), "command " + name + " not found") << name;
  }
  EXPECT_TRUE(take_calls().empty());
}

// The name is in the table and main may call it, but no body is bound. The reply is the same as
// for a name that does not exist.
TEST(CommandTable, UnboundRowsAreNotFound) {
  auto registry = std::make_shared<CommandBodies>();
  fw::AppBuilder builder;
  builder.commands = [registry](fw::Invocation& call) { return invoke_handler(registry, call); };
  builder.setup = [](const fw::AppHandle& handle) -> std::expected<void, fw::Error> {
    // A state without a controller is enough, since the call ends before any body could use it.
    handle->manage(std::make_shared<DesktopState>());
    fw::WindowConfig config;
    config.label = "main";
    return handle->create_window(config);
  };
  auto app = fw::fake::FakeApp::build(std::move(builder), generate_app_context());
  ASSERT_TRUE(app->start());
  EXPECT_EQ(error_text(app->invoke_and_wait("main", "dialog_reply", "{}")), "command dialog_reply not found");
}

}  // namespace
}  // namespace tarnix::desktop::testing
