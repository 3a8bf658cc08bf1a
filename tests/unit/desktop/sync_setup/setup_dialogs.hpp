/*
 * Feeds queued answers to flows that open dialogs. Each request passes through request_dialog to
 * answer_for, which takes the front of the queue and runs it. Once the queue is empty, requests
 * are answered as cancelled, so a flow that asks too much ends instead of hanging. One mutex
 * guards the script, the requests and the camera events; `picked` and `picks` are outside it, so
 * set the path before the flow starts.
 */
#pragma once
// A dialog port whose answers the test scripts as functions of the request,
// so a test can act while a dialog is open (lock the vault, read a slot).
// Every request is recorded; the vault-file picker answers `picked` (none:
// closed).
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "tests/support/quiet_dialog_port.hpp"

namespace tarnix::desktop::testing {

class SetupDialogs final : public tarnix::testing::QuietDialogPort {
 public:
  using Answer = std::function<DialogResponse(const DialogRequest&)>;
  void then(Answer answer) {
    std::lock_guard guard(mutex_);
    script_.push_back(std::move(answer));
  }
  void then_answer(DialogResponse response) {
    then([response](const DialogRequest&) { return response; });
  }
  std::vector<DialogRequest> requests() {
    std::lock_guard guard(mutex_);
    return requests_;
  }
  template <class Kind>
  std::vector<Kind> requests_of() {
    std::vector<Kind> out;
    // Filters a copy taken by requests(), so the lock is not held here and the order of asking is
    // kept.
    for (const auto& r : requests())
      if (auto* k = std::get_if<Kind>(&r)) out.push_back(*k);
    return out;
  }
  std::size_t unanswered() {
    std::lock_guard guard(mutex_);
    return script_.size();
  }
  std::vector<std::pair<std::string, std::string>> shown_qr;  // unused by most tests

  std::optional<std::filesystem::path> picked;
  int picks = 0;
  boost::asio::awaitable<std::optional<std::filesystem::path>> pick_vault_import_file() override {
    ++picks;
    co_return picked;
  }

  boost::asio::awaitable<DialogResponse> request_dialog(DialogRequest request) override {
    co_return answer_for(request);
  }
  // The answer runs after the lock is released, so it may call then() or requests() on this port;
  // under the non-recursive mutex that would deadlock.
  DialogResponse answer_for(const DialogRequest& request) {
    Answer next;
    {
      std::lock_guard guard(mutex_);
      requests_.push_back(request);
      if (script_.empty()) return DialogCancelled{};
      next = std::move(script_.front());
      script_.pop_front();
    }
    return next(request);
  }

  std::vector<std::string> camera_events() {
    std::lock_guard guard(mutex_);
    return camera_events_;
  }
  void send_camera_frame(CameraFrameEvent frame) override { note_camera("frame:" + frame.data_url); }
  void send_camera_detected(std::string text) override { note_camera("detected:" + text); }
  void send_camera_error(std::string message) override { note_camera("error:" + message); }

  std::atomic<int> pairing_displays{0};
  std::atomic<bool> pairing_display_had_key{false};
  boost::asio::awaitable<void> show_pairing_qr(json::VaultId, std::optional<VaultKey> key, S3SyncConfig,
                                               SecureString, bool) override {
    // Set before the counter is raised, so a test that sees the new count also sees the matching
    // flag.
    pairing_display_had_key = key.has_value();
    ++pairing_displays;
    co_return;
  }

 private:
  void note_camera(std::string text) {
    std::lock_guard guard(mutex_);
    camera_events_.push_back(std::move(text));
  }
  std::mutex mutex_;
  std::deque<Answer> script_;
  std::vector<DialogRequest> requests_;
  std::vector<std::string> camera_events_;
};

// Throws std::bad_variant_access if the request is of another kind.
inline NoticeDialog notice_of(const DialogRequest& request) {
  return std::get<NoticeDialog>(request);
}

}  // namespace tarnix::desktop::testing
