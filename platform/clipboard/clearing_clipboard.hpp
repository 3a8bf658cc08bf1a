#pragma once
#include <memory>
#include <thread>

#include "platform/base/scheduler_clock.hpp"
#include "platform/base/services.hpp"
#include "platform/clipboard/clipboard_backend.hpp"

namespace tarnix::platform {

// The Clipboard service over a system clipboard backend: a sensitive copy is
// cleared at its deadline by the thread "tarnix-clipboard-clear" unless the
// clipboard changed meanwhile; only the latest copy is pending. A copy still
// pending when the service is destroyed stays on the clipboard.
class ClearingClipboard final : public Clipboard {
 public:
  explicit ClearingClipboard(std::shared_ptr<ClipboardBackend> backend,
                             std::shared_ptr<SchedulerClock> clock = system_scheduler_clock());
  ~ClearingClipboard() override;
  ClearingClipboard(const ClearingClipboard&) = delete;
  ClearingClipboard& operator=(const ClearingClipboard&) = delete;

  PlatformStatus copy_sensitive_text(std::string_view text, std::chrono::milliseconds clear_after) override;
  void clear_clipboard_now() override;
  std::optional<SecureString> read_clipboard_text() override;
  std::optional<ClipboardImage> read_clipboard_image() override;
  std::vector<std::filesystem::path> read_clipboard_files() override;

  // Whether the clear thread runs (it may fail to start; then only
  // clear_clipboard_now clears).
  bool has_clear_thread() const { return thread_.joinable(); }

  struct ClearState;

 private:
  std::shared_ptr<ClipboardBackend> backend_;
  std::shared_ptr<SchedulerClock> clock_;
  std::shared_ptr<ClearState> state_;
  std::thread thread_;
};

}  // namespace tarnix::platform
