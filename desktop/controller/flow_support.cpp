/*
 * Turns failed results of the settings commands into display text, and gives the self-test harness
 * a fresh folder and a percent decoder.
 */
#include "desktop/controller/flow_support.hpp"

#include <chrono>

#include <array>
#include "core/util/ascii_text.hpp"
#include "core/util/utf8_text.hpp"
#include "core/util/random.hpp"

namespace tarnix::desktop {

std::expected<UnlockConfig, std::string> map_vault_config_read_error(
    std::expected<UnlockConfig, CoreError> read) {
  if (!read) return std::unexpected(std::string(kCouldNotReadVaultConfig) + core_error_text(read.error()));
  return std::move(*read);
}

std::expected<VaultKey, std::string> map_decoy_key_unwrap_error(
    std::expected<VaultKey, platform::PlatformError> unwrapped) {
  if (!unwrapped) return std::unexpected(std::string(kCouldNotUnwrapDecoyKey));
  return *unwrapped;
}

// A null flag counts as not cancelled, so a caller without one simply goes on.
bool recording_not_cancelled(const std::shared_ptr<std::atomic<bool>>& cancelled) {
  return !cancelled || !cancelled->load();
}

namespace {
std::string random_uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  system_random().fill(b);
  // Keeps the low four bits and sets the version nibble to 4: 0xAB becomes 0x4B. The next line
  // forces the top two bits to 10, so 0xFF becomes 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0xF]);
  }
  return out;
}

}  // namespace

std::expected<std::filesystem::path, std::error_code> create_self_test_data_dir() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A clock set before 1970 gives a negative count, written as 0 so the name gets no second minus
  // sign.
  std::string name = "Notebook-test-" + random_uuid_v4() + "-" + std::to_string(ns < 0 ? 0 : ns);
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(ec);
  dir /= name;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(ec);
  return dir;
}

std::string percent_decode_text(std::string_view text) {
  // Bytes are decoded first and checked as UTF-8 afterwards, because one character may be spread
  // over several escapes: "%C3%A9" is a single "é".
  return utf8_lossy(percent_decode_bytes(text));
}

}  // namespace tarnix::desktop
