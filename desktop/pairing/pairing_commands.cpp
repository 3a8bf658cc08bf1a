#include "desktop/pairing/pairing_commands.hpp"

#include <system_error>

#include "core/pairing/image/image_decode.hpp"
#include "core/pairing/pairing_pin.hpp"
#include "core/pairing/pairing_qr.hpp"
#include "core/pairing/pairing_text.hpp"
#include "core/util/secure.hpp"
#include "core/util/utf8_text.hpp"
#include "desktop/controller/controller.hpp"
#include "desktop/controller/dialog_port.hpp"
#include "desktop/controller/flow_support.hpp"
#include "desktop/dialogs/dialog_host.hpp"
#include "desktop/dialogs/sensitive_display.hpp"
#include "platform/linux/capped_read.hpp"

namespace tarnix::desktop {

namespace {

// The chosen image file, or the message for why it was not read. A file
// larger than the decoder takes is refused by its size, before its bytes are
// read; one that is no regular file is read no further than that size.
std::expected<std::vector<std::uint8_t>, std::string> read_image_file(const std::filesystem::path& path) {
  SecureBytes bytes;
  const std::error_code error = platform::read_file_capped(path, kMaxImageFileBytes, bytes);
  if (error == std::errc::file_too_large)
    return std::unexpected("Could not decode image: " + std::string(kImageFileTooLarge));
  if (error) return std::unexpected("Could not read image: " + error.message());
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// The last component of the path when it is valid text, else "the selected file".
std::string picked_file_name(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return "the selected file";
  if (!is_valid_utf8(name)) return "the selected file";
  return name;
}

BodyResult text_or_null(const std::optional<std::string>& text) {
  return text ? json_reply(json::Value(*text)) : null_reply();
}

}  // namespace

boost::asio::awaitable<std::expected<std::optional<std::string>, std::string>> decode_pairing_image_async(
    platform::BlockingPool& pool, std::vector<std::uint8_t> image) {
  // Lambdas are named before the await: GCC 12 destroys a temporary lambda
  // with init-captures twice when it lives inside the co_await expression.
  auto job = [image = std::move(image)] { return decode_pairing_qr_image(image); };
  auto decoded = co_await platform::run_blocking(pool, std::move(job));
  if (!decoded) co_return std::unexpected(std::string(kBackgroundTaskEnded));
  if (!*decoded) co_return std::unexpected(core_error_text(decoded->error()));
  std::optional<std::string> text = std::move(**decoded);
  if (text && !is_pairing_payload(*text)) text.reset();
  co_return text;
}

boost::asio::awaitable<BodyResult> pairing_decode_image_bytes(CommandCall call) {
  auto& controller = *call.state->controller;
  auto text =
      co_await decode_pairing_image_async(*controller.services().blocking, call.args.byte_list("bytes"));
  if (!text) co_return std::unexpected(std::move(text.error()));
  co_return text_or_null(*text);
}

boost::asio::awaitable<BodyResult> pairing_choose_qr_image(CommandCall call) {
  auto& controller = *call.state->controller;
  if (!call.state->dialogs) co_return null_reply();
  auto path = co_await call.state->dialogs->pick_qr_image_file();
  if (!path) co_return null_reply();
  auto& pool = *controller.services().blocking;
  auto read = [file = *path] { return read_image_file(file); };
  auto bytes = co_await platform::run_blocking(pool, std::move(read));
  if (!bytes) co_return std::unexpected(std::string(kBackgroundTaskEnded));
  if (!*bytes) co_return std::unexpected(std::move(bytes->error()));
  auto text = co_await decode_pairing_image_async(pool, std::move(**bytes));
  if (!text) co_return std::unexpected(std::move(text.error()));
  if (!*text)
    co_return std::unexpected("No Tarnixleaf pairing QR code found in " + picked_file_name(*path) + ".");
  co_return json_reply(json::Value(**text));
}

boost::asio::awaitable<BodyResult> dialog_validate_pairing_pin(CommandCall call) {
  auto& controller = *call.state->controller;
  std::optional<SecureString> pending = *controller.pairing_pin_prompt().lock();
  if (!pending) co_return std::unexpected(std::string(kPinPromptInactive));
  SecureString digits = normalize_pairing_pin(call.args.take_secret("pin").view());
  if (digits.size() < 4) co_return std::unexpected(std::string(kPinTooShort));
  // The key derivation runs on the pool, against this copy of the text: the
  // import may end the dialog meanwhile.
  auto check = [text = std::move(*pending), digits = std::move(digits)] {
    auto payload = open_pairing_payload(text.view(), digits.view());
    return payload.has_value();  // the payload and its key are wiped here
  };
  auto opened = co_await platform::run_blocking(*controller.services().blocking, std::move(check));
  if (!opened) co_return std::unexpected(std::string(kBackgroundTaskEnded));
  if (!*opened) co_return std::unexpected(std::string(kPinRefused));
  co_return null_reply();
}

boost::asio::awaitable<BodyResult> sensitive_export_pairing_png(CommandCall call) {
  auto* host = dynamic_cast<DialogHost*>(call.state->dialogs.get());
  if (host == nullptr) co_return std::unexpected(std::string("No active pairing window."));
  auto sensitive = host->sensitive();
  // Seals under a new PIN and renders at scale 8.
  auto built = sensitive->build_pairing_png_export();
  if (!built) co_return std::unexpected(std::move(built.error()));
  PairingPngExport exported = std::move(*built);
  // The save dialog takes the focus: the window must not hide meanwhile.
  exported.blur_suspended->store(true);
  struct ClearFlag {
    std::shared_ptr<std::atomic<bool>> flag;
    ~ClearFlag() { flag->store(false); }
  } clear_flag{exported.blur_suspended};
  auto saved = co_await host->save_pairing_png(std::string(kPairingPngName), std::move(exported.png));
  // On failure or cancel the new PIN is dropped (and zeroed); the window keeps the earlier one.
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  if (!*saved) co_return null_reply();
  auto view = sensitive->set_exported_pairing_pin(std::move(exported.pin));
  if (!view) co_return null_reply();
  std::string out;
  write_sensitive_display_json(view, out);
  co_return json_text_reply(std::move(out));
}

std::expected<void, std::string> bind_pairing_commands(CommandBodies& bodies) {
  if (auto r = bodies.bind("sensitive_export_pairing_png", TaskBody(sensitive_export_pairing_png)); !r)
    return r;
  if (auto r = bodies.bind("pairing_decode_image_bytes", TaskBody(pairing_decode_image_bytes)); !r) return r;
  if (auto r = bodies.bind("pairing_choose_qr_image", TaskBody(pairing_choose_qr_image)); !r) return r;
  return bodies.bind("dialog_validate_pairing_pin", TaskBody(dialog_validate_pairing_pin));
}

}  // namespace tarnix::desktop
