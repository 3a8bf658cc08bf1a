#pragma once
// Taking the bucket settings of another device of the same vault from its
// pairing text or QR code: the text is asked in the main window, opened (with
// the pairing PIN when it is sealed), checked against the open vault, the
// bucket is examined, and the secret and settings are stored.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/pairing/pairing_text.hpp"
#include "desktop/controller/controller.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kCheckingPairing = "Checking pairing QR\xE2\x80\xA6";
inline constexpr std::string_view kCouldNotImportPairing = "Could not import pairing QR";
inline constexpr std::string_view kDifferentVaultTitle = "Different Vault in Pairing QR";
inline constexpr std::string_view kClipboardHasNoPairing =
    "Clipboard does not contain a readable QR image or pairing string.";

// Asks the main window for a pairing text; the trimmed text, or none for any
// other answer. A camera scan the dialog started ends with it.
boost::asio::awaitable<std::optional<std::string>> prompt_pairing_text(
    std::shared_ptr<Controller> controller);

struct PairingCancelled {};
// The opened document, "cancelled" (the PIN dialog got no PIN), or an error text.
using PairingOpen = std::variant<PairingPayload, PairingCancelled, std::string>;

// A sealed text is held in the PIN prompt slot exactly while its PIN dialog
// waits; the slot is emptied on every exit, also when the task is dropped.
boost::asio::awaitable<PairingOpen> open_pairing_with_pin(std::shared_ptr<Controller> controller,
                                                          std::string text);

// The flow of "Import Pairing QR…" after the command's window and decoy checks.
boost::asio::awaitable<void> pairing_import_flow(std::shared_ptr<Controller> controller);

// A pairing text from the clipboard: a QR image first (decoded on the
// blocking pool), then the text.
boost::asio::awaitable<std::expected<std::string, std::string>> read_pairing_from_clipboard(
    std::shared_ptr<Controller> controller);

}  // namespace tarnix::desktop
