#pragma once
// The scenario steps on a real controller, blocking pool and mock bucket, with
// the page replaced by scripted answers that may act on the native side as the
// real page would.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "desktop/self_test/mock_bucket.hpp"
#include "desktop/self_test/scenario_run.hpp"
#include "tests/support/quiet_dialog_port.hpp"
#include "tests/unit/desktop/controller/controller_fixture.hpp"

namespace tarnix::desktop {

using testing::ControllerTest;
using testing::make_note;
using testing::notebook;
namespace asio = boost::asio;

// One scripted answer: given the script, the page's reply.
using PageAnswer = std::function<JsEvalResult(const std::string& script)>;

inline PageAnswer answer(JsEvalResult value) {
  return [value = std::move(value)](const std::string&) { return value; };
}
inline JsEvalResult thrown(std::string text) {
  return std::unexpected(std::move(text));
}

struct ScriptedPage {
  std::mutex mutex;
  std::vector<std::string> scripts;
  std::vector<PageAnswer> answers;
};

// Answers every dialog request with a fixed response and records the requests.
class AnsweringDialogs final : public tarnix::testing::QuietDialogPort {
 public:
  explicit AnsweringDialogs(DialogResponse response) : response_(std::move(response)) {}
  asio::awaitable<DialogResponse> request_dialog(DialogRequest request) override {
    {
      std::lock_guard guard(mutex);
      requests.push_back(std::move(request));
    }
    co_return response_;
  }
  std::mutex mutex;
  std::vector<DialogRequest> requests;

 private:
  DialogResponse response_;
};

class ScenarioStepsTest : public ControllerTest {
 protected:
  ScenarioStepsTest() {
    auto s = services();
    s.clock = platform::system_clock();  // the steps wait on sync runs in real time
    s.s3_transport = bucket;
    s.secret_store = secrets;
    controller = new_controller(std::move(s), false);
  }

  ScenarioRun scenario(std::vector<PageAnswer> answers, std::shared_ptr<DialogPort> dialogs = nullptr) {
    page->answers = std::move(answers);
    SelfTest::Parts parts;
    parts.data_dir = dir;
    parts.js_replies = std::make_shared<JsEvalTable>();
    parts.bucket = bucket;
    parts.secrets = secrets;
    parts.clock = clock;
    parts.report = std::make_shared<ReportLatch>("", ReportSink{});
    parts.run_script = [page = page](std::string script) -> asio::awaitable<JsEvalResult> {
      PageAnswer next;
      {
        std::lock_guard guard(page->mutex);
        const std::size_t index = page->scripts.size();
        page->scripts.push_back(script);
        if (index < page->answers.size()) next = page->answers[index];
      }
      if (!next) co_return std::unexpected(std::string("no scripted answer"));
      co_return next(script);
    };
    return ScenarioRun{std::make_shared<SelfTest>(std::move(parts)), nullptr, controller, std::move(dialogs),
                       VaultKey()};
  }

  // Opens a vault holding `notes`; the run reads it back with its key.
  void open_notes(ScenarioRun& run, std::vector<Note> notes) {
    auto vault = open_vault(*controller, false, notebook(std::move(notes)));
    run.key = vault.key;
    vault_id = vault.document.id;
  }

  std::vector<std::string> scripts() {
    std::lock_guard guard(page->mutex);
    return page->scripts;
  }

  std::shared_ptr<MockBucket> bucket = std::make_shared<MockBucket>();
  std::shared_ptr<platform::MemorySecretStore> secrets = std::make_shared<platform::MemorySecretStore>();
  std::shared_ptr<Controller> controller;
  std::shared_ptr<ScriptedPage> page = std::make_shared<ScriptedPage>();
  json::VaultId vault_id;
};

}  // namespace tarnix::desktop
