#pragma once
// The dialog port of the vault-flow tests: dialogs answered from a script (as
// ScriptedDialogPort), a hook that runs before each answer (a test fills the
// PIN hand-over slot from it, as the login dialog's PIN check would), and
// what the flows do beside dialogs, each recorded: the security-details
// window's words and reveal, the save and import pickers, the settings
// window. With `hang_at` set, the interaction of that number (counted from 0
// over dialogs, the words window and the export picker) never completes: it
// waits on the clock until its task is aborted.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/vault/recovery.hpp"
#include "platform/runtime/sleep.hpp"
#include "scripted_dialog_port.hpp"

namespace tarnix::desktop::testing {

// A flow that completes with nothing, as a value the fixture's run() can wait for.
inline boost::asio::awaitable<bool> done(boost::asio::awaitable<void> task) {
  co_await std::move(task);
  co_return true;
}

class FlowScriptPort final : public ScriptedDialogPort {
 public:
  struct Reveal {
    std::optional<std::vector<std::string>> words;
    std::optional<std::string> legacy;
    std::string fingerprint;
  };

  boost::asio::awaitable<DialogResponse> request_dialog(DialogRequest request) override {
    co_await maybe_hang();
    if (on_request) on_request(request);
    if (before_answer) co_await before_answer(request);
    co_return answer_for(request);
  }
  boost::asio::awaitable<bool> show_save_recovery(std::vector<SecureString> words,
                                                  std::string fingerprint) override {
    co_await maybe_hang();
    shown_words.push_back(SecureString(join(words).view()));
    shown_fingerprint = std::move(fingerprint);
    if (on_save_recovery) on_save_recovery();
    co_return save_recovery_answer;
  }
  boost::asio::awaitable<std::optional<std::filesystem::path>> pick_vault_export_file(
      std::string name) override {
    co_await maybe_hang();
    picker_names.push_back(std::move(name));
    co_return export_target;
  }
  boost::asio::awaitable<void> show_reveal_recovery(std::optional<std::vector<SecureString>> words,
                                                    std::optional<SecureString> legacy,
                                                    std::string fingerprint) override {
    record_reveal(words, legacy, std::move(fingerprint));
    co_return;
  }
  boost::asio::awaitable<std::optional<std::filesystem::path>> pick_vault_import_file() override {
    ++picks;
    co_return picked;
  }
  void open_settings_window() override { ++settings_opened; }
  void refresh_settings_window() override { ++settings_refreshed; }

  // Blocks the test thread until the hanging interaction has started.
  void wait_until_hanging() {
    std::unique_lock guard(hang_mutex_);
    hang_cv_.wait(guard, [&] { return hanging_; });
  }
  int interactions() const { return count_; }
  std::vector<Reveal> reveals() {
    std::lock_guard guard(reveal_mutex_);
    return reveals_;
  }

  static SecureString join(const std::vector<SecureString>& words) { return join_recovery_words(words); }

  int hang_at = -1;
  std::shared_ptr<platform::Clock> clock;

  std::function<void(const DialogRequest&)> on_request;
  std::function<boost::asio::awaitable<void>(const DialogRequest&)> before_answer;
  std::function<void()> on_save_recovery;
  bool save_recovery_answer = true;
  std::optional<std::filesystem::path> export_target;
  std::vector<SecureString> shown_words;
  std::string shown_fingerprint;
  std::vector<std::string> picker_names;

  std::optional<std::filesystem::path> picked;
  std::atomic<int> picks{0};
  std::atomic<int> settings_opened{0};
  std::atomic<int> settings_refreshed{0};

 private:
  boost::asio::awaitable<void> maybe_hang() {
    if (count_++ != hang_at) co_return;
    {
      std::lock_guard guard(hang_mutex_);
      hanging_ = true;
    }
    hang_cv_.notify_all();
    co_await platform::sleep_for(*clock, std::chrono::hours(24 * 365));
  }
  void record_reveal(const std::optional<std::vector<SecureString>>& words,
                     const std::optional<SecureString>& legacy, std::string fingerprint) {
    Reveal r;
    if (words) {
      r.words.emplace();
      for (const auto& w : *words) r.words->emplace_back(w.view());
    }
    if (legacy) r.legacy = std::string(legacy->view());
    r.fingerprint = std::move(fingerprint);
    std::lock_guard guard(reveal_mutex_);
    reveals_.push_back(std::move(r));
  }

  std::atomic<int> count_{0};
  std::mutex hang_mutex_;
  std::condition_variable hang_cv_;
  bool hanging_ = false;
  std::mutex reveal_mutex_;
  std::vector<Reveal> reveals_;
};

}  // namespace tarnix::desktop::testing
