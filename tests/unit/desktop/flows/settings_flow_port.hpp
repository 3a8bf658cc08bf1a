#pragma once
// The scripted dialog port plus what the settings and vault-switch flows do
// beside dialogs: the security-details display, the settings window and the
// vault-file picker, each recorded.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scripted_dialog_port.hpp"

namespace tarnix::desktop::testing {

// A flow that completes with nothing, as a value the fixture's run() can wait for.
inline boost::asio::awaitable<bool> done(boost::asio::awaitable<void> task) {
  co_await std::move(task);
  co_return true;
}

class SettingsFlowPort final : public ScriptedDialogPort {
 public:
  struct Reveal {
    std::optional<std::vector<std::string>> words;
    std::optional<std::string> legacy;
    std::string fingerprint;
  };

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

  std::vector<Reveal> reveals() {
    std::lock_guard guard(mutex_);
    return reveals_;
  }

  std::optional<std::filesystem::path> picked;
  std::atomic<int> picks{0};
  std::atomic<int> settings_opened{0};
  std::atomic<int> settings_refreshed{0};

 private:
  void record_reveal(const std::optional<std::vector<SecureString>>& words,
                     const std::optional<SecureString>& legacy, std::string fingerprint) {
    Reveal r;
    if (words) {
      r.words.emplace();
      for (const auto& w : *words) r.words->emplace_back(w.view());
    }
    if (legacy) r.legacy = std::string(legacy->view());
    r.fingerprint = std::move(fingerprint);
    std::lock_guard guard(mutex_);
    reveals_.push_back(std::move(r));
  }
  std::mutex mutex_;
  std::vector<Reveal> reveals_;
};

}  // namespace tarnix::desktop::testing
