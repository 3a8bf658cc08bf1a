// The real program on a temporary data folder holding a vault with a PIN:
// the launch draft's "Done and open vault" shows the login dialog of the
// real page, a wrong PIN shows "Incorrect PIN.", the right one opens the
// vault and the notebook reloads. Screenshots of the login dialog at the
// window's default and minimum sizes.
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

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

void write_artifact(const std::string& name, const std::optional<fw::Bytes>& png) {
  if (!png) return;
  fs::create_directories(TARNIX_ARTIFACT_DIR);
  std::ofstream(std::string(TARNIX_ARTIFACT_DIR) + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

// Waits in the page for a condition, then reports what it sees.
std::string when(const std::string& condition, const std::string& step, const std::string& then = "") {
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

std::string type_pin(const std::string& pin) {
  return "(() => { const i = document.getElementById('login-pin-input'); i.value = '" + pin +
         "'; i.form.requestSubmit(); })();";
}

TEST(AppVaultUnlockTest, WrongPinThenRightPinOpensTheVault) {
  if (!have_display()) GTEST_SKIP() << "needs a display (run inside scripts/with-test-session)";
  const fs::path home = fs::temp_directory_path() / ("tarnix-unlock-app-" + std::to_string(::getpid()));
  fs::remove_all(home);
  const fs::path data = home / std::string(tarnix::platform::kDataFolderName);
  fs::create_directories(data);
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);

  // A vault holding one note, and a main PIN for it.
  const std::string notebook =
      R"({"notes":[{"id":"0123456789abcdef0123456789abcdef","title":"Kept note","body":"<p>kept</p>",)"
      R"("created":1764194650000,"updated":1764194650000}],"sort":"updated"})";
  auto key = tarnix::new_vault_key();
  auto created = tarnix::create_vault_with_new_phrase(
      {reinterpret_cast<const std::uint8_t*>(notebook.data()), notebook.size()}, key);
  ASSERT_TRUE(created);
  write_file(tarnix::platform::vault_file_path(data), *tarnix::encode_vault_document(created->vault));
  auto config = tarnix::initial_unlock_config(created->vault.id);
  config.main.pin_slot = *tarnix::create_pin_slot(tarnix::PinRole::Main, created->vault.id, key, "2468",
                                                  tarnix::system_random(), tarnix::pbkdf2_pin_kdf());
  write_file(tarnix::platform::unlock_config_path(data), *tarnix::encode_unlock_config(config));

  auto context = tarnix::desktop::generate_app_context();
  context->identifier = "org.tarnix.apptest.vaultunlock";
  auto runtime = tarnix::platform::Runtime::start("unlock-test", 2);
  auto blocking = std::make_shared<tarnix::platform::BlockingPool>(2);
  auto bodies =
      std::shared_ptr<const tarnix::desktop::CommandBodies>(tarnix::desktop::make_program_command_bodies());
  std::vector<boost::json::value> reports;
  int readies = 0;
  std::optional<fw::Bytes> large;
  std::optional<fw::Bytes> small;

  fw::AppBuilder builder;
  builder.dialog_plugin = true;
  builder.commands = [&](fw::Invocation& call) {
    if (call.name == "editor_ready") {
      ++readies;
      auto app = call.app;
      const bool handled = tarnix::desktop::invoke_handler(bodies, call);
      if (readies == 1) {
        // The launch draft: hand it over and wait for the login dialog.
        (void)app->eval(
            "main",
            when("document.querySelector('[data-done]') && !document.querySelector('[data-done]').hidden",
                 "draft", "document.querySelector('[data-done]').click();"));
        (void)app->eval("main", when("document.getElementById('login-pin-input')", "login"));
      } else {
        (void)app->eval("main",
                        when("document.querySelectorAll('[data-notes] [data-index]').length > 0", "opened"));
      }
      return handled;
    }
    if (call.name == "report") {
      call.responder.json("null");
      reports.push_back(parse(call.args));
      auto app = call.app;
      const std::string step(reports.back().as_object().at("step").as_string());
      if (step == "login") {
        (void)app->eval("main", type_pin("1357"));
        (void)app->eval("main", when("document.getElementById('login-pin-error')?.textContent", "wrong"));
      } else if (step == "wrong") {
        app->snapshot("main", [&large, app](std::optional<fw::Bytes> image) {
          large = std::move(image);
          (void)app->set_window_min_size("main", 620, 430);
          (void)app->set_window_size("main", 620, 430);
          (void)app->eval("main", "setTimeout(() => {" + when("true", "small") + "}, 500);");
        });
      } else if (step == "small") {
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
  tarnix::desktop::SetupOptions options;
  options.runtime = runtime;
  options.blocking = blocking;
  options.clock = tarnix::platform::system_clock();
  const auto window_thread = std::this_thread::get_id();
  options.is_window_thread = [window_thread] { return std::this_thread::get_id() == window_thread; };
  tarnix::desktop::add_program_parts(options);
  builder.setup = [options](const fw::AppHandle& app) { return tarnix::desktop::setup_app(options, app); };
  const int status = run_app(std::move(builder), context, 120);
  runtime->drain();
  runtime->shutdown();
  blocking->join();
  fs::remove_all(home);
  ASSERT_EQ(status, 0);

  std::vector<std::string> steps;
  for (const auto& r : reports) steps.emplace_back(r.as_object().at("step").as_string());
  EXPECT_EQ(steps, (std::vector<std::string>{"draft", "login", "wrong", "small", "opened"}));
  ASSERT_GE(reports.size(), 4u);
  const auto& login = reports[1].as_object();
  EXPECT_TRUE(login.at("dialog").as_bool());
  EXPECT_EQ(login.at("heading").as_string(), "Unlock Tarnixleaf");
  EXPECT_EQ(reports[2].as_object().at("error").as_string(), "Incorrect PIN.");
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

}  // namespace
