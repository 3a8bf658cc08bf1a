// The real program on a temporary data folder. Empty: the launch draft's
// "Done and open vault" offers the set-up, the words are saved and checked in
// the security-details window, the PIN is set and the draft lands in the new
// vault. Holding a vault with a PIN: the login dialog of the real page, a
// wrong PIN shows "Incorrect PIN.", the right one opens the vault.
// Screenshots at the window's default and minimum sizes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/vault/pin.hpp"
#include "core/vault/unlock_config.hpp"
#include "core/vault/vault.hpp"
#include "desktop/app/app_context.hpp"
#include "desktop/program/program_bindings.hpp"
#include "desktop/shell/command_bodies.hpp"
#include "desktop/shell/setup_app.hpp"
#include "platform/base/paths.hpp"
#include "platform/runtime/blocking_pool.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/app/harness.hpp"

namespace fw = tarnix::framework;
using namespace tarnix::apptest;

namespace {
namespace fs = std::filesystem;

// The stream is a temporary and closes at the end of the statement, so the file is complete before
// the program starts.
void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Without a picture nothing is written; the tests check separately that the pictures were taken.
void write_artifact(const std::string& name, const std::optional<fw::Bytes>& png) {
  if (!png) return;
  fs::create_directories(TARNIX_ARTIFACT_DIR);
  std::ofstream(std::string(TARNIX_ARTIFACT_DIR) + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

// Waits in the page for a condition, then reports what it sees.
std::string when(const std::string& condition, const std::string& step, const std::string& then = "") {
  // Builds a script that tests `condition` every 50 ms, then runs `then` once and reports. The two
  // nested animation frames let the page lay out and draw the effect of `then` before it is
  // measured. The arguments are pasted in unescaped: `condition` must be a single JavaScript
  // expression, and `step` must hold no single quote. `dialogInside` is true when no dialog is
  // open, so it can be checked on reports taken without one.
  return "(() => { const t = setInterval(() => { if (!(" + condition + ")) return; clearInterval(t); " +
         then +
         " requestAnimationFrame(() => requestAnimationFrame(() => window.__TARNIX__.invoke('report', {"
         " step: '" +
         step +
         "',"
         " dialog: document.querySelector('dialog[data-app-dialog]')?.open ?? false,"
         " heading: document.querySelector('dialog[data-app-dialog] h1')?.textContent ?? null,"
         " error: document.getElementById('login-pin-error')?.textContent ?? null,"
         " overflow: document.documentElement.scrollWidth > window.innerWidth,"
         " dialogInside: (() => { const d = document.querySelector('dialog[data-app-dialog]');"
         "   if (!d || !d.open) return true; const r = d.getBoundingClientRect();"
         "   return r.top >= 0 && r.left >= 0 && r.bottom <= window.innerHeight && r.right <= "
         "window.innerWidth; })() })));"
         " }, 50); })();";
}

// requestSubmit() fires the form's submit event as pressing Enter would; submit() would skip the
// page's handlers. The PIN is pasted in unescaped, so it should be plain digits.
std::string type_pin(const std::string& pin) {
  return "(() => { const i = document.getElementById('login-pin-input'); i.value = '" + pin +
         "'; i.form.requestSubmit(); })();";
}

// Runs the program's own command bodies, dialogs and events on `builder`'s
// pages, with a runtime and blocking pool of its own.
int run_program(fw::AppBuilder builder, std::shared_ptr<const fw::AppContext> context, const char* runtime_name) {
  auto runtime = tarnix::platform::Runtime::start(runtime_name, 2);
  auto blocking = std::make_shared<tarnix::platform::BlockingPool>(2);
  tarnix::desktop::SetupOptions options;
  options.runtime = runtime;
  options.blocking = blocking;
  options.clock = tarnix::platform::system_clock();
  // run_app is called further down on this same thread, so its id identifies the window thread.
  const auto window_thread = std::this_thread::get_id();
  options.is_window_thread = [window_thread] { return std::this_thread::get_id() == window_thread; };
  // Must come before the next line, which copies `options` into the setup function; parts added
  // later would not reach setup_app.
  tarnix::desktop::add_program_parts(options);
  builder.setup = [options](const fw::AppHandle& app) { return tarnix::desktop::setup_app(options, app); };
  const int status = run_app(std::move(builder), std::move(context), 120);
  // The runtime is drained and stopped before the pool is joined, because tasks still finishing on
  // it may hand blocking work to the pool.
  runtime->drain();
  runtime->shutdown();
  blocking->join();
  return status;
}

// The run is a chain: "draft", "login", "wrong", "small", "opened". The report of one step starts
// the next, and "opened" ends the loop, so a step that never reports also keeps the run from
// reaching its exit.
TEST(AppVaultUnlockTest, WrongPinThenRightPinOpensTheVault) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  // The process id keeps parallel runs apart, and the removal below clears what an earlier run
  // with the same id may have left.
  const fs::path home = fs::temp_directory_path() / ("tarnix-unlock-app-" + std::to_string(::getpid()));
  fs::remove_all(home);
  // The program is pointed at `home` through XDG_DATA_HOME, so the files put in this subfolder are
  // the ones it finds at its start.
  const fs::path data = home / std::string(tarnix::platform::kDataFolderName);
  fs::create_directories(data);
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);

  // A vault holding one note, and a main PIN for it.
  const std::string notebook =
      R"({"notes":[{"id":"0123456789abcdef0123456789abcdef","title":"Kept note","body":"<p>kept</p>",)"
      R"("created":1764194650000,"updated":1764194650000}],"sort":"updated"})";
  // The same key goes into the vault and into the PIN slot below; that is what lets the right PIN
  // open this vault.
  auto key = tarnix::new_vault_key();
  auto created = tarnix::create_vault_with_new_phrase(
      {reinterpret_cast<const std::uint8_t*>(notebook.data()), notebook.size()}, key);
  ASSERT_TRUE(created);
  write_file(tarnix::platform::vault_file_path(data), *tarnix::encode_vault_document(created->vault));
  auto config = tarnix::initial_unlock_config(created->vault.id);
  // The slot is bound to the main role, this vault's id and its key. "2468" is therefore the right
  // PIN, and the "1357" typed first must be refused.
  config.main.pin_slot = *tarnix::create_pin_slot(tarnix::PinRole::Main, created->vault.id, key, "2468",
                                                  tarnix::system_random(), tarnix::pbkdf2_pin_kdf());
  write_file(tarnix::platform::unlock_config_path(data), *tarnix::encode_unlock_config(config));

  auto context = tarnix::desktop::generate_app_context();
  context->identifier = "org.tarnix.apptest.vaultunlock";
  const char* const runtime_name = "unlock-test";
  auto bodies =
      std::shared_ptr<const tarnix::desktop::CommandBodies>(tarnix::desktop::make_program_command_bodies());
  std::vector<boost::json::value> reports;
  // Counts the page starts: the first is the launch draft, a later one the page after the vault
  // has opened.
  int readies = 0;
  std::optional<fw::Bytes> large;
  std::optional<fw::Bytes> small;

  fw::AppBuilder builder;
  builder.dialog_plugin = true;
  // Sees the pages' commands before the program does. "report" belongs to the test and is answered
  // here; the rest goes to the program's own handler, so the real command code is what runs.
  builder.commands = [&](fw::Invocation& call) {
    if (call.name == "editor_ready") {
      ++readies;
      auto app = call.app;
      // The program handles the call before the test sends its script, and its result is still
      // what gets returned.
      const bool handled = tarnix::desktop::invoke_handler(bodies, call);
      // On the first start the script clicks the draft's Done button; on a later one it waits
      // until the note list has a row.
      if (readies == 1) {
        // The launch draft: hand it over and wait for the login dialog.
        (void)app->eval(
            "main",
            when("document.querySelector('[data-done]') && !document.querySelector('[data-done]').hidden",
                 "draft", "document.querySelector('[data-done]').click();"));
      } else {
        (void)app->eval("main",
                        when("document.querySelectorAll('[data-notes] [data-index]').length > 0", "opened"));
      }
      return handled;
    }
    if (call.name == "report") {
      // Answered at once, since the page needs nothing back and the steps below may end the loop.
      call.responder.json("null");
      reports.push_back(parse(call.args));
      // A copy of the handle, which the snapshot callbacks below capture because they run after
      // this call has returned.
      auto app = call.app;
      const std::string step(reports.back().as_object().at("step").as_string());
      if (step == "draft") {
        // Waits for the login dialog only once the draft's report is in, so the order holds.
        (void)app->eval("main", when("document.getElementById('login-pin-input')", "login"));
      } else if (step == "login") {
        (void)app->eval("main", type_pin("1357"));
        (void)app->eval("main", when("document.getElementById('login-pin-error')?.textContent", "wrong"));
      } else if (step == "wrong") {
        // The snapshot arrives later, so the resize waits in its callback; otherwise the picture
        // could already show the small window. The minimum is set first, as a window cannot be
        // made smaller than the minimum in force. The script then gives the resize 500 ms before
        // it reports "small".
        app->snapshot("main", [&large, app](std::optional<fw::Bytes> image) {
          large = std::move(image);
          (void)app->set_window_min_size("main", 620, 430);
          (void)app->set_window_size("main", 620, 430);
          (void)app->eval("main", "setTimeout(() => {" + when("true", "small") + "}, 500);");
        });
      } else if (step == "small") {
        // The right PIN is typed after this picture, because it makes the dialog go away. No
        // waiting script is sent along: the page starts again once the vault is open, and the
        // editor_ready branch then watches for the note list.
        app->snapshot("main", [&small, app](std::optional<fw::Bytes> image) {
          small = std::move(image);
          (void)app->eval("main", type_pin("2468"));
        });
      } else if (step == "opened") {
        app->exit(0);
      }
      return true;
    }
    return tarnix::desktop::invoke_handler(bodies, call);
  };
  const int status = run_program(std::move(builder), context, runtime_name);
  // Removed before the first assertion on the run, so a failed one leaves no folder behind.
  fs::remove_all(home);
  ASSERT_EQ(status, 0);

  std::vector<std::string> steps;
  for (const auto& r : reports) steps.emplace_back(r.as_object().at("step").as_string());
  EXPECT_EQ(steps, (std::vector<std::string>{"draft", "login", "wrong", "small", "opened"}));
  // The check of the steps above does not stop the test, so this one guards the indexing into
  // `reports` below.
  ASSERT_GE(reports.size(), 4u);
  const auto& login = reports[1].as_object();
  EXPECT_TRUE(login.at("dialog").as_bool());
  EXPECT_EQ(login.at("heading").as_string(), "Unlock Tarnixleaf");
  EXPECT_EQ(reports[2].as_object().at("error").as_string(), "Incorrect PIN.");
  // Checks the layout in the reports of all steps, so both window sizes are covered: no sideways
  // scrolling, and an open dialog lies wholly inside the window.
  for (const auto& report : reports) {
    const auto& r = report.as_object();
    EXPECT_FALSE(r.at("overflow").as_bool()) << boost::json::serialize(r);
    EXPECT_TRUE(r.at("dialogInside").as_bool()) << boost::json::serialize(r);
  }
  EXPECT_GE(readies, 2);
  write_artifact("vault-login-960x650.png", large);
  write_artifact("vault-login-620x430.png", small);
  EXPECT_TRUE(large && small);
}

// The open must fail visibly without costing the person anything: the reason is on the status
// line, the draft can be edited again and the damaged file stays as it was. The steps are "draft",
// "failed" and "small".
TEST(AppVaultUnlockTest, ADamagedVaultFileIsNamedOnTheStatusLineAndLeftAsItIs) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  const fs::path home = fs::temp_directory_path() / ("tarnix-damaged-app-" + std::to_string(::getpid()));
  fs::remove_all(home);
  const fs::path data = home / std::string(tarnix::platform::kDataFolderName);
  fs::create_directories(data);
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);

  // A real vault file cut in half, as a failed copy leaves it.
  const std::string notebook = R"({"notes":[],"sort":"updated"})";
  auto key = tarnix::new_vault_key();
  auto created = tarnix::create_vault_with_new_phrase(
      {reinterpret_cast<const std::uint8_t*>(notebook.data()), notebook.size()}, key);
  ASSERT_TRUE(created);
  // The vault is first encoded properly and then cut, so the file begins like a real one and
  // breaks off in the middle. The division rounds down: 901 bytes would leave 450.
  const std::string whole = *tarnix::encode_vault_document(created->vault);
  const std::string half = whole.substr(0, whole.size() / 2);
  const fs::path vault = tarnix::platform::vault_file_path(data);
  write_file(vault, half);

  auto context = tarnix::desktop::generate_app_context();
  context->identifier = "org.tarnix.apptest.vaultdamaged";
  auto bodies =
      std::shared_ptr<const tarnix::desktop::CommandBodies>(tarnix::desktop::make_program_command_bodies());
  std::vector<boost::json::value> reports;
  std::optional<fw::Bytes> large;
  std::optional<fw::Bytes> small;
  // What the page shows once the open has failed and the draft is back.
  const std::string failed = R"(
    document.querySelector('[data-status]')?.textContent.length > 0 &&
    !document.querySelector('[data-done]').disabled)";
  // Takes the place of the usual report in this step, because the status line and the draft matter
  // here. It is pasted in as the body of an arrow function inside a call, so it must stay one
  // expression with no semicolon at its end.
  const std::string report_failed = R"(
    (() => { const line = document.querySelector('[data-status]'); const box = line.getBoundingClientRect();
      window.__TARNIX__.invoke('report', { step: 'failed', status: line.textContent, title: line.title,
        visible: box.width > 0 && box.bottom <= innerHeight && box.right <= innerWidth,
        focus: document.activeElement?.tagName ?? '', editable: document.querySelector('article').contentEditable,
        draft: document.querySelector('article').textContent }); })())";

  fw::AppBuilder builder;
  builder.dialog_plugin = true;
  builder.commands = [&](fw::Invocation& call) {
    auto app = call.app;
    // The script types "Milk" into the draft before it clicks Done, so the test can see that the
    // text survives the failed open. It is sent at each page start: an unexpected reload would add
    // a second "draft" and fail the comparison of the steps.
    if (call.name == "editor_ready") {
      const bool handled = tarnix::desktop::invoke_handler(bodies, call);
      (void)app->eval(
          "main",
          when("document.querySelector('[data-done]') && !document.querySelector('[data-done]').hidden", "draft",
               "document.querySelector('article').focus(); document.execCommand('insertText', false, 'Milk');"
               " document.querySelector('[data-done]').click();"));
      return handled;
    }
    if (call.name == "report") {
      call.responder.json("null");
      reports.push_back(parse(call.args));
      const std::string step(reports.back().as_object().at("step").as_string());
      // Clicking Done does not show how the open ended. This script waits until the status line
      // has text and the Done button is enabled again, then reports what the person sees.
      if (step == "draft") {
        (void)app->eval("main", "(() => { const t = setInterval(() => { if (!(" + failed +
                                    ")) return; clearInterval(t); requestAnimationFrame(() => "
                                    "requestAnimationFrame(() => " +
                                    report_failed + ")); }, 50); })();");
      } else if (step == "failed") {
        // As in the PIN test, the window shrinks in the callback, when the large picture has
        // already been taken.
        app->snapshot("main", [&large, app](std::optional<fw::Bytes> image) {
          large = std::move(image);
          (void)app->set_window_min_size("main", 620, 430);
          (void)app->set_window_size("main", 620, 430);
          (void)app->eval("main", "setTimeout(() => {" + when("true", "small") + "}, 500);");
        });
      } else if (step == "small") {
        // The run ends in the callback, so the loop is still there to deliver the second picture.
        app->snapshot("main", [&small, app](std::optional<fw::Bytes> image) {
          small = std::move(image);
          app->exit(0);
        });
      }
      return true;
    }
    return tarnix::desktop::invoke_handler(bodies, call);
  };
  const int status = run_program(std::move(builder), context, "damaged-test");
  // Read after the program has stopped and before the folder is removed, so these are the bytes it
  // finally left.
  std::ifstream in(vault, std::ios::binary);
  const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> left;
  // Collects the names that contain ".tarnixvault", so a renamed copy or a new vault beside the
  // damaged one would show up as an extra entry.
  for (const auto& entry : fs::directory_iterator(data)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tarnixvault") != std::string::npos) left.push_back(name);
  }
  fs::remove_all(home);
  ASSERT_EQ(status, 0);

  std::vector<std::string> steps;
  for (const auto& r : reports) steps.emplace_back(r.as_object().at("step").as_string());
  // An ASSERT, because the checks below index reports[1] and reports[2].
  ASSERT_EQ(steps, (std::vector<std::string>{"draft", "failed", "small"}));
  const auto& shown = reports[1].as_object();
  const std::string text(shown.at("status").as_string());
  EXPECT_TRUE(text.starts_with("Could not read vault: ")) << text;
  // The tooltip carries the same full text, so the message can still be read if the line is cut
  // short.
  EXPECT_EQ(shown.at("title").as_string(), text);
  EXPECT_TRUE(shown.at("visible").as_bool());
  EXPECT_EQ(shown.at("focus").as_string(), "ARTICLE");  // the draft is back for typing
  EXPECT_EQ(shown.at("editable").as_string(), "true");
  EXPECT_EQ(shown.at("draft").as_string(), "Milk");
  EXPECT_EQ(after, half);  // the damaged file is kept byte for byte
  EXPECT_EQ(left, (std::vector<std::string>{std::string(tarnix::platform::vault_file_path(data).filename())}))
      << "no vault file is written next to it";
  // reports[2] was taken after the resize, so this checks that the message does not make the small
  // window scroll sideways.
  EXPECT_FALSE(reports[2].as_object().at("overflow").as_bool());
  write_artifact("vault-damaged-960x650.png", large);
  write_artifact("vault-damaged-620x430.png", small);
  EXPECT_TRUE(large && small);
}

// Walks the set-up dialogs of the main window as a person would.
constexpr const char* kSetUpDriver = R"((() => {
  const seen = new Set();
  const once = (step, f) => { if (seen.has(step)) return; seen.add(step); f(); };
  const t = setInterval(() => {
    const done = document.querySelector('[data-done]');
    const body = document.querySelector('article');
    if (done && !done.hidden) {
      once('draft', () => {
        if (body) { body.focus(); document.execCommand('insertText', false, 'Drafted before the vault'); }
        setTimeout(() => done.click(), 300);
      });
    }
    const d = document.querySelector('dialog[data-app-dialog]');
    if (!d || !d.open) return;
    const button = (s) => [...d.querySelectorAll('button')].find((b) => b.textContent.startsWith(s));
    if (button('Create Vault')) once('create', () => button('Create Vault').click());
    const pin = document.getElementById('setup-main-pin');
    if (pin) once('pin', () => {
      pin.value = '2468';
      document.getElementById('setup-main-pin-confirm').value = '2468';
      pin.form.requestSubmit();
    });
    if (document.getElementById('setup-decoy-pin')) once('decoy', () => button('Skip for Now').click());
    if (button('Not Now')) once('target', () => button('Not Now').click());
  }, 100);
})();)";

// Reads the words, goes on to the spot check and answers it.
constexpr const char* kWordsDriver = R"((() => {
  const t = setInterval(() => {
    const words = [...document.querySelectorAll('.word-text')].map((e) => e.textContent);
    if (words.length !== 12) return;
    clearInterval(t);
    window.__TARNIX__.invoke('report', { step: 'words', count: words.length,
      overflow: document.documentElement.scrollWidth > window.innerWidth });
    [...document.querySelectorAll('button')].find((b) => b.textContent.startsWith('Continue')).click();
    const t2 = setInterval(() => {
      const w1 = document.getElementById('spot-word-1');
      if (!w1) return;
      clearInterval(t2);
      const index = (id) => Number(document.querySelector(`label[for=${id}]`).textContent.replace(/\D/g, ''));
      w1.value = words[index('spot-word-1') - 1];
      document.getElementById('spot-word-2').value = words[index('spot-word-2') - 1];
      w1.form.requestSubmit();
    }, 50);
  }, 50);
})();)";

// Two windows are driven side by side: kSetUpDriver clicks through the dialogs in "main", while
// kWordsDriver reads the words in "sensitive" and answers the spot check. The scripts find their
// own way from one dialog to the next, so the test hears of just two steps, "words" and "opened".
TEST(AppVaultUnlockTest, CreatesAVaultFromTheLaunchDraft) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  const fs::path home = fs::temp_directory_path() / ("tarnix-create-app-" + std::to_string(::getpid()));
  fs::remove_all(home);
  const fs::path data = home / std::string(tarnix::platform::kDataFolderName);
  fs::create_directories(data);
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);

  auto context = tarnix::desktop::generate_app_context();
  context->identifier = "org.tarnix.apptest.vaultcreate";
  const char* const runtime_name = "create-test";
  auto bodies =
      std::shared_ptr<const tarnix::desktop::CommandBodies>(tarnix::desktop::make_program_command_bodies());
  std::vector<boost::json::value> reports;
  // Counts the page starts; exactly two are expected, the launch draft and the page with the new
  // vault.
  int readies = 0;
  std::optional<fw::Bytes> words_shot;

  fw::AppBuilder builder;
  builder.dialog_plugin = true;
  builder.commands = [&](fw::Invocation& call) {
    auto app = call.app;
    if (call.name == "editor_ready") {
      ++readies;
      const bool handled = tarnix::desktop::invoke_handler(bodies, call);
      // The set-up driver goes to the first page alone. The second start means that the vault
      // exists, so that page gets 500 ms to fill its list and then reports the number of rows.
      if (readies == 1) {
        (void)app->eval("main", kSetUpDriver);
      } else {
        (void)app->eval("main",
                        "setTimeout(() => window.__TARNIX__.invoke('report', { step: 'opened', rows: "
                        "document.querySelectorAll('[data-notes] [data-index]').length }), 500);");
      }
      return handled;
    }
    // This call shows that the page in the "sensitive" window is running, so the words driver can
    // be sent there. The driver itself polls until twelve words are on the page, so it does not
    // matter that they may appear later.
    if (call.name == "sensitive_get_state") {
      const bool handled = tarnix::desktop::invoke_handler(bodies, call);
      (void)app->eval("sensitive", kWordsDriver);
      return handled;
    }
    if (call.name == "report") {
      call.responder.json("null");
      reports.push_back(parse(call.args));
      const std::string step(reports.back().as_object().at("step").as_string());
      // The callback just stores the picture; kWordsDriver goes on to the spot check by itself and
      // waits for nothing from here.
      if (step == "words") {
        app->snapshot("sensitive",
                      [&words_shot](std::optional<fw::Bytes> image) { words_shot = std::move(image); });
      } else if (step == "opened") {
        app->exit(0);
      }
      return true;
    }
    return tarnix::desktop::invoke_handler(bodies, call);
  };
  const int status = run_program(std::move(builder), context, runtime_name);

  // Whatever the later checks need from the disk is read here, before the folder is removed.
  const bool has_vault = fs::exists(tarnix::platform::vault_file_path(data));
  const bool has_config = fs::exists(tarnix::platform::unlock_config_path(data));
  // Stays empty when the file is missing or cannot be parsed, so the ASSERT_TRUE(config) below
  // covers both cases.
  std::optional<tarnix::UnlockConfig> config;
  if (has_config) {
    std::ifstream in(tarnix::platform::unlock_config_path(data), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (auto parsed = tarnix::parse_unlock_config(text)) config = std::move(*parsed);
  }
  fs::remove_all(home);
  ASSERT_EQ(status, 0);
  std::vector<std::string> steps;
  for (const auto& r : reports) steps.emplace_back(r.as_object().at("step").as_string());
  EXPECT_EQ(steps, (std::vector<std::string>{"words", "opened"}));
  EXPECT_TRUE(has_vault);
  ASSERT_TRUE(config);
  // A filled slot shows that the PIN typed into the set-up form was stored; the decoy PIN was
  // skipped on the way.
  EXPECT_TRUE(config->main.pin_slot.has_value());
  EXPECT_EQ(readies, 2);
  // Guards the two indexed reads below, since the comparison of the steps above does not stop the
  // test.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].as_object().at("rows").to_number<int>(), 1);  // the draft landed in the new vault
  EXPECT_FALSE(reports[0].as_object().at("overflow").as_bool());
  write_artifact("vault-words-window.png", words_shot);
}

}  // namespace
