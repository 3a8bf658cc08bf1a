/*
 * Checks that the program's command bodies leave no command unbound, and that a dialog answer sent
 * by the page gets through them to the request waiting for it. The second test puts the bodies
 * behind the shell's dispatcher in an in-memory application with one "main" window. The test and
 * the dialog host share one reply table, so the test can register a request itself, answer it by
 * command and take the result from the receiver.
 */
#include "desktop/program/program_bindings.hpp"

#include <gtest/gtest.h>


#include "desktop/app/app_context.hpp"
#include "desktop/dialogs/dialog_host.hpp"
#include "desktop/dialogs/window_protection.hpp"
#include "framework/fake/fake_app.hpp"

namespace tarnix::desktop::testing {
namespace {

namespace fw = tarnix::framework;

// Empty for a reply that is not an error, so a call that wrongly succeeds fails the text search
// instead of dereferencing null.
std::string error_text(const fw::CommandReply& reply) {
  const auto* error = std::get_if<fw::ErrorReply>(&reply);
  return error ? error->message : std::string();
}

TEST(ProgramBindings, BindsEveryRowOfTheCommandTable) {
  auto bodies = make_program_command_bodies();
  for (auto name : {"editor_save", "editor_ready", "dialog_reply", "settings_close", "sensitive_finish",
                    "dialog_login_pin", "editor_open_library", "settings_get_state", "media_status",
                    "settings_configure_s3", "pairing_camera_start", "self_test_reply"}) {
    EXPECT_TRUE(bodies->is_bound(name)) << name;
  }
  // No command answers "not found".
  EXPECT_TRUE(bodies->unbound_names().empty());
  // Puts each missing name in the failure output, which the check above does not show.
  for (auto name : bodies->unbound_names()) ADD_FAILURE() << "unbound: " << name;
}

// The page's answer goes through the shell's argument reader and the dialog
// host's own reader, which refuses a member given twice.
TEST(ProgramBindings, DialogReplyReachesTheWaitingRequest) {
  auto bodies = std::shared_ptr<const CommandBodies>(make_program_command_bodies());
  auto replies = std::make_shared<DialogReplyTable>();
  fw::AppBuilder builder;
  // The lambda holds a share of the bodies, so they live as long as the handler.
  builder.commands = [bodies](fw::Invocation& call) { return invoke_handler(bodies, call); };
  builder.setup = [replies](const fw::AppHandle& app) -> std::expected<void, fw::Error> {
    auto state = std::make_shared<DesktopState>();
    state->dialogs = std::make_shared<DialogHost>(app, nullptr, replies, std::make_shared<SensitiveDisplayState>(),
                                                  std::make_shared<NoCaptureProtection>());
    app->manage(state);
    fw::WindowConfig config;
    config.label = "main";
    return app->create_window(config);
  };
  auto app = fw::fake::FakeApp::build(std::move(builder), generate_app_context());
  ASSERT_TRUE(app->start());

  // The answer must carry this id, so the request is registered before either command is sent.
  auto [id, receiver] = replies->register_dialog_reply();
  const std::string id_text = std::to_string(id);
  auto twice = app->invoke_and_wait(
      "main", "dialog_reply",
      R"({"id":)" + id_text + R"(,"response":{"kind":"confirmed","confirmed":true,"confirmed":false}})");
  EXPECT_NE(error_text(twice).find("confirmed"), std::string::npos) << error_text(twice);
  // The refused answer must not use up the request: the same id is answered again below.
  EXPECT_FALSE(receiver.try_take());

  // Here "kind" comes last, so the reader cannot rely on member order.
  auto answered = app->invoke_and_wait("main", "dialog_reply",
                                       R"({"id":)" + id_text + R"(,"response":{"confirmed":true,"kind":"confirmed"}})");
  ASSERT_TRUE(std::holds_alternative<fw::JsonReply>(answered)) << error_text(answered);
  auto response = receiver.try_take();
  ASSERT_TRUE(response);
  ASSERT_TRUE(std::holds_alternative<DialogConfirmed>(*response));
  EXPECT_TRUE(std::get<DialogConfirmed>(*response).confirmed);
  // The state holds the host, which holds the application: let go of it.
  app->manage(std::shared_ptr<DesktopState>());
}

}  // namespace
}  // namespace tarnix::desktop::testing
