#pragma once
// The one active security-details display (or none), shared by the dialog
// host, the page's sensitive_* command bodies and the window events.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/guarded.hpp"
#include "core/util/random.hpp"
#include "desktop/dialogs/sensitive_session.hpp"
#include "desktop/page_protocol/spot_check_reply.hpp"
#include "platform/base/services.hpp"
#include "platform/runtime/one_shot.hpp"

namespace tarnix::desktop {

inline constexpr std::chrono::seconds kSensitiveClipboardClear{60};

// What a PIN-sealed pairing image export hands to the save step.
struct PairingPngExport {
  std::vector<std::uint8_t> png;
  SecureString pin;  // six digits
  std::shared_ptr<std::atomic<bool>> blur_suspended;
};

class SensitiveDisplayState {
 public:
  explicit SensitiveDisplayState(RandomSource& random = system_random()) : random_(&random) {}

  // Stores a new display (dropping a stored one); gives its generation and
  // the receiver of its verified flag.
  std::pair<std::uint64_t, platform::OneShotReceiver<bool>> begin_display(SensitiveSession session);
  // Ends the display of that generation if it is still the active one. True
  // when no other display has taken its place.
  bool finish_own_display(std::uint64_t generation, bool verified);

  bool has_active_display();
  std::optional<SensitiveDisplay> current_sensitive_display();
  // Ends the active display, if any, and tells its waiter the flag.
  void finish_sensitive_display(bool verified);
  // The confirmation text, or the error text.
  std::expected<std::string, std::string> copy_sensitive_secret(platform::Clipboard& clipboard);
  BatchResult verify_spot_check_words(std::string_view word1, std::string_view word2);
  std::optional<SensitiveDisplay> toggle_pairing_mode();
  std::expected<PairingPngExport, std::string> build_pairing_png_export();
  std::optional<SensitiveDisplay> set_exported_pairing_pin(SecureString pin);
  bool should_hide_sensitive_on_blur();

  RandomSource& random() { return *random_; }

 private:
  struct ActiveDisplay {
    std::optional<platform::OneShotSender<bool>> finish;
    SensitiveSession session;
    std::shared_ptr<std::atomic<bool>> blur_suspended = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t generation = 0;
  };
  std::optional<ActiveDisplay> take_if(std::uint64_t generation, bool any);
  std::uint64_t generations_ = 0;  // under the lock of active_
  RandomSource* random_;
  Guarded<std::optional<ActiveDisplay>> active_;
};

}  // namespace tarnix::desktop
