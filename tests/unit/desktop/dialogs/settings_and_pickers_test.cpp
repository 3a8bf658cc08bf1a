// The settings window, its records, the file pickers and the quit answers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "desktop/dialogs/dialog_commands.hpp"
#include "desktop/dialogs/file_location.hpp"
#include "desktop/dialogs/menu_callbacks.hpp"
#include "desktop/page_protocol/settings_view.hpp"
#include "desktop/shell/close_flow.hpp"
#include "tests/support/quiet_dialog_port.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/unit/desktop/dialogs/dialogs_fixture.hpp"

namespace tarnix::desktop::testing {
namespace {

// Only the total and the quota vary; the parts are fixed and need not add up to the total. Titles,
// fractions and severities can therefore be tested apart from the breakdown line, which is built
// from the parts.
BucketStorageUsage usage(std::int64_t total, std::optional<std::int64_t> quota) {
  BucketStorageUsage u;
  u.checkpoint_bytes = 1000;
  u.changes_bytes = 500;
  u.change_count = 7;
  u.passkeys_bytes = 0;
  u.blobs_bytes = 2'500'000;
  u.blob_count = 3;
  u.total_bytes = total;
  u.soft_quota_bytes = quota;
  return u;
}

TEST(UsageNotice, Table) {
  struct Case {
    std::optional<BucketStorageUsage> usage;
    std::string title;
    std::optional<double> fraction;
    std::string severity;
    std::string warning;
  };
  // The rows sit on the edges of each severity: 799 of 1000 is still ok, 800 is a warning and 950
  // an error. Beyond the quota the fraction stops at 1.0 (5000 / 1000 would be 5) and the
  // remainder is shown as zero instead of negative. A quota of 0 or -3 gives the same notice as no
  // quota, so there is no fraction and no division by zero.
  const Case cases[] = {
      {std::nullopt, "Bucket storage usage not measured yet", std::nullopt, "none", ""},
      {usage(950, 1000), "950 bytes of 1 KB used · 50 bytes remaining", 0.95, "error",
       "Warning: approaching configured bucket limit (≥ 95%)."},
      {usage(800, 1000), "800 bytes of 1 KB used · 200 bytes remaining", 0.8, "warning",
       "Notice: above 80% of configured bucket limit."},
      {usage(799, 1000), "799 bytes of 1 KB used · 201 bytes remaining", 0.799, "ok", ""},
      {usage(5000, 1000), "5 KB of 1 KB used · Zero KB remaining", 1.0, "error",
       "Warning: approaching configured bucket limit (≥ 95%)."},
      {usage(5000, 0), "5 KB used in bucket (no soft limit set)", std::nullopt, "ok", ""},
      {usage(5000, -3), "5 KB used in bucket (no soft limit set)", std::nullopt, "ok", ""},
      {usage(5000, std::nullopt), "5 KB used in bucket (no soft limit set)", std::nullopt, "ok", ""},
  };
  for (const Case& c : cases) {
    UsageNotice n = build_usage_notice(c.usage);
    EXPECT_EQ(n.title, c.title);
    // The fractions are compared exactly, without a tolerance. 950 divided by 1000 in doubles
    // gives the same value as the literal 0.95, while a different order of arithmetic could miss
    // it in the last bit.
    EXPECT_EQ(n.fraction, c.fraction) << c.title;
    EXPECT_EQ(n.severity, c.severity) << c.title;
    EXPECT_EQ(n.warning, c.warning) << c.title;
  }
  EXPECT_EQ(build_usage_notice(std::nullopt).breakdown,
            "Click Refresh Usage to inspect object sizes in your bucket.");
  // The total of 1 byte plays no part here. Checkpoint, changes and passkeys give 1000 + 500 + 0 =
  // 1500 bytes, shown rounded as 2 KB, and the blobs give 2.5 MB, so the units step by 1000.
  EXPECT_EQ(build_usage_notice(usage(1, 2)).breakdown,
            "Notes & metadata: 2 KB (7 changes) · Attachments: 2.5 MB (3 files)");
  std::string out;
  write_usage_notice_json(build_usage_notice(std::nullopt), out);
  EXPECT_EQ(
      out,
      R"({"title":"Bucket storage usage not measured yet","breakdown":"Click Refresh Usage to inspect object )"
      R"(sizes in your bucket.","warning":"","fraction":null,"severity":"none"})");
}

// The decoy form carries nothing but its mode and the platform flag, so the page of a decoy vault
// is not told that sync, recovery or another vault exists. The texts are compared whole, which
// fixes the key order too.
TEST(SettingsStateJson, MainAndDecoyForms) {
  std::string decoy;
  write_settings_state_json(DecoySettingsState{true}, decoy);
  EXPECT_EQ(decoy, R"({"mode":"decoy","isMacos":true})");
  MainSettingsState s;
  s.initial_tab = "sync";
  s.vault_id_short = "6F1C2A9E";
  s.fingerprint = "AB12";
  // The target is set while the decoy flag keeps its default of false. Both are written as they
  // stand; the writer does not bring them in line with each other.
  s.biometric_target = BiometricTarget::Decoy;
  std::string main;
  write_settings_state_json(s, main);
  EXPECT_EQ(
      main,
      R"({"mode":"main","initialTab":"sync","isMacos":false,"vaultIdShort":"6F1C2A9E","fingerprint":"AB12",)"
      R"("hasSealedRecovery":false,"decoyEnabled":false,"biometricAvailable":false,"biometricTarget":"decoy",)"
      R"("macAllowPasswordFallback":false,"isS3":false,"bucket":"","prefix":"","endpoint":"",)"
      R"("syncStatusMessage":null,"usage":null,"instantSync":null})");
}

TEST_F(DialogsTest, SettingsWindowOpensReloadsAndCloses) {
  open_main();
  host->close_settings_window();  // not open: still focuses main
  EXPECT_EQ(app->window("main")->focus_requests, 1);
  host->refresh_settings_window();  // not open: nothing
  host->open_settings_window();
  // Taken again from the app after opening, because the calls above ran while no settings window
  // existed.
  auto w = app->window("settings");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->title, "Tarnixleaf Settings");
  EXPECT_EQ(w->config.document, "settings.html");
  EXPECT_EQ(std::pair(w->width, w->height), std::pair(640, 600));
  EXPECT_EQ(std::pair(w->min_width, w->min_height), std::pair(520, 440));
  // Listening starts only after the first open, so the payloads compared below come from the
  // second open and the refresh.
  listen("settings", {"tarnix://settings-refresh"});
  // Opening again while the window exists sends its page a refresh that says a section was
  // requested; a plain refresh sends null. The expected payloads follow the order of these two
  // calls.
  host->open_settings_window();
  host->refresh_settings_window();
  EXPECT_EQ(payloads("settings", "tarnix://settings-refresh"),
            (std::vector<std::string>{R"({"sectionRequested":true})", "null"}));
  EXPECT_GE(app->window("settings")->focus_requests, 2);
  settings_close(*host);
  EXPECT_FALSE(app->has_window("settings"));
  // One request came from the close without a window at the start and one from this close.
  // Opening, reopening and refreshing the settings must add none to the main window.
  EXPECT_EQ(app->window("main")->focus_requests, 2);
}

TEST(FileLocation, Cases) {
  struct Case {
    std::string location;
    std::optional<std::string> path;
  };
  // Plain absolute paths pass unchanged, while file URLs are percent-decoded byte by byte:
  // %E2%82%AC becomes the three UTF-8 bytes of one character. The host must be empty or localhost,
  // in either case of letters, since any other host names a file on another machine. A relative
  // path, another scheme, a single slash after "file:" and an encoded NUL, which would cut the
  // path short in C calls, give no path.
  const Case cases[] = {
      {"/home/u/a b.tarnixvault", "/home/u/a b.tarnixvault"},
      {"file:///home/u/a%20b.png", "/home/u/a b.png"},
      {"file://localhost/tmp/x.png", "/tmp/x.png"},
      {"FILE://LOCALHOST/tmp/x.png", "/tmp/x.png"},
      {"file:///tmp/%E2%82%AC.png", "/tmp/\xE2\x82\xAC.png"},
      {"file://server/share/x.png", std::nullopt},
      {"http://localhost/x.png", std::nullopt},
      {"file:/tmp/x.png", std::nullopt},
      {"relative/x.png", std::nullopt},
      {"", std::nullopt},
      {"file:///tmp/a%00b", std::nullopt},
  };
  for (const Case& c : cases) {
    auto path = local_path_from_location(c.location);
    if (c.path) {
      // Stops the test before an empty optional is dereferenced below.
      ASSERT_TRUE(path) << c.location;
      EXPECT_EQ(path->string(), *c.path);
    } else {
      EXPECT_FALSE(path) << c.location;
    }
  }
}

// Each picker takes the answer queued just before it. A cancelled dialog and a location that is
// not a local file both come back as no path, so callers cannot tell the two apart.
TEST_F(DialogsTest, PickersAnswerPathsOrNone) {
  app->queue_file_answer(std::nullopt);
  EXPECT_FALSE(
      run<std::optional<std::filesystem::path>>([h = host] { return h->pick_vault_import_file(); }).get());
  app->queue_file_answer("file:///tmp/missing.png");
  auto image =
      run<std::optional<std::filesystem::path>>([h = host] { return h->pick_qr_image_file(); }).get();
  EXPECT_EQ(image, std::filesystem::path("/tmp/missing.png"));  // not opened or checked
  app->queue_file_answer("file://elsewhere/x.tarnixvault");
  EXPECT_FALSE(run<std::optional<std::filesystem::path>>([h = host] {
                 return h->pick_vault_export_file("Tarnixleaf.tarnixvault");
               }).get());
  auto shown = app->shown_file_dialogs();
  // All three dialogs are recorded, even those whose answer gave no path. The size is asserted
  // first because the lines below index into the list.
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].filters[0].name, "Tarnixleaf Vault");
  EXPECT_EQ(shown[1].filters[0].extensions,
            (std::vector<std::string>{"png", "jpg", "jpeg", "gif", "webp", "bmp"}));
  EXPECT_EQ(shown[2].default_name, "Tarnixleaf.tarnixvault");
}

TEST_F(DialogsTest, SavingThePairingImage) {
  tarnix::testing::TempDir dir;
  using Result = std::expected<std::optional<std::string>, std::string>;
  // The result has three outcomes: a file name when saved, an empty optional when the user
  // cancels, and an error text when the location or the write fails.
  auto save = [&] {
    return run<Result>([h = host] {
             return h->save_pairing_png("Tarnixleaf-Pairing-QR.png", {1, 2, 3});
           })
        .get();
  };
  app->queue_file_answer((dir.path() / "Tarnixleaf-Pairing-QR.png").string());
  // Success reports the bare file name, without the folder that was chosen.
  EXPECT_EQ(save(), Result(std::optional<std::string>("Tarnixleaf-Pairing-QR.png")));
  // Three bytes went in and three are on disk; the content is not checked for being a PNG.
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "Tarnixleaf-Pairing-QR.png"), 3u);
  app->queue_file_answer(std::nullopt);
  EXPECT_EQ(save(), Result(std::optional<std::string>()));
  app->queue_file_answer("http://x/y.png");
  EXPECT_TRUE(save().error().starts_with("Could not resolve selected file path: "));
  // Mode 0500 lets the owner list and enter the folder but not create files in it, so the write
  // has to fail.
  std::filesystem::create_directory(dir.path() / "locked");
  ::chmod((dir.path() / "locked").c_str(), 0500);
  app->queue_file_answer((dir.path() / "locked" / "qr.png").string());
  // The result is kept and the mode restored before anything is asserted; a failed assertion
  // returns early and would otherwise leave a folder that cannot be emptied.
  auto refused = save();
  ::chmod((dir.path() / "locked").c_str(), 0700);
  // Root is not held back by the mode bits, so the save may succeed there and the refusal is
  // checked only for other users.
  if (::geteuid() != 0) {
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Could not write QR image: ")) << refused.error();
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "locked" / "qr.png") && ::geteuid() != 0);
}

// The controller's dialog port: shutdown closes the settings window first, so
// this sees what was already ended when the controller's shutdown began.
class ShutdownWatch final : public tarnix::testing::QuietDialogPort {
 public:
  // May be empty, in which case the shutdown passes unobserved. The test clears it at its end
  // because the callback refers to the test's local variables.
  std::function<void()> on_shutdown;
  void close_settings_window() override {
    if (on_shutdown) on_shutdown();
  }
};

// The answers of the two quit questions, as the close flow binds them.
TEST_F(DialogsTest, ConfirmedQuitEndsDialogsAndDisplayBeforeTheMainWindow) {
  open_main();
  std::vector<std::string> order;
  // Guards the list so that a step can be noted from whichever thread runs the shutdown.
  std::mutex order_mutex;
  auto note = [&](std::string step) {
    std::lock_guard lock(order_mutex);
    order.push_back(std::move(step));
  };
  auto pending = request(NoticeDialog{});
  // The notice must be pending and, below, the recovery display active before quitting starts;
  // otherwise the checks made during shutdown would pass with nothing to end.
  wait_for_envelope(1);
  auto display = run<bool>([h = host] {
    return h->show_save_recovery({SecureString("a"), SecureString("b"), SecureString("c")}, "F");
  });
  wait_until([&] { return sensitive->has_active_display(); });

  auto port = std::make_shared<ShutdownWatch>();
  // Runs in the middle of the controller's shutdown and fixes the order: replies cancelled and
  // display ended before it, main window closed after it.
  port->on_shutdown = [&] {
    EXPECT_EQ(replies->pending_count(), 0u);
    EXPECT_FALSE(sensitive->has_active_display());
    EXPECT_TRUE(app->has_window("main"));
    note("shutdown");
  };
  ControllerServices services;
  services.dialogs = port;
  services.runtime = runtime;
  auto state = std::make_shared<DesktopState>();
  state->controller = new_controller(std::move(services), false);
  // These two hooks are how the close flow reaches the reply table and the sensitive display of
  // the fixture.
  state->dialog_hooks.cancel_all_dialogs = [r = replies] { r->cancel_all_dialogs(); };
  state->dialog_hooks.finish_sensitive_display = [d = sensitive](bool verified) {
    d->finish_sensitive_display(verified);
  };
  const CloseContext context{app, state, std::make_shared<std::atomic<bool>>(false)};

  // An unconfirmed answer must leave the window open.
  finish_quit_after_confirm(context, false);
  EXPECT_TRUE(app->has_window("main"));
  // "Keep Editing" leaves the closing state again.
  state->controller->state().lock()->closing = true;
  confirm_quit_or_resume(context, false);
  // Polled because the closing flag may be cleared on another thread after the call has returned.
  wait_until([&] { return !state->controller->state().lock()->closing; });
  // Resuming must neither shut the controller down nor cancel the notice, which is still waiting
  // for its answer.
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(replies->pending_count(), 1u);

  confirm_quit_or_resume(context, true);
  // Quitting settles both waiting calls instead of leaving them blocked: the notice ends as
  // cancelled and the recovery display answers false.
  EXPECT_TRUE(std::holds_alternative<DialogCancelled>(pending.get()));
  EXPECT_FALSE(display.get());
  EXPECT_TRUE(context.close_confirmed->load());
  EXPECT_FALSE(app->has_window("main"));
  EXPECT_EQ(order, std::vector<std::string>{"shutdown"});
  port->on_shutdown = nullptr;
}

}  // namespace
}  // namespace tarnix::desktop::testing
