#include "desktop/controller/flow_support.hpp"

#include <chrono>

#include <array>
#include "core/util/ascii_text.hpp"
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

bool recording_not_cancelled(const std::shared_ptr<std::atomic<bool>>& cancelled) {
  return !cancelled || !cancelled->load();
}

namespace {
std::string random_uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  system_random().fill(b);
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

// Bytes read as UTF-8; each maximal invalid subpart becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto b0 = static_cast<unsigned char>(bytes[i]);
    std::size_t need = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 < 0x80) {
      out.push_back(static_cast<char>(b0));
      ++i;
      continue;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
      cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      cp = b0 & 0x0F;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      cp = b0 & 0x07;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    std::size_t j = 1;
    bool ok = true;
    for (; j <= need; ++j) {
      if (i + j >= bytes.size()) {
        ok = false;
        break;
      }
      auto b = static_cast<unsigned char>(bytes[i + j]);
      if (b < lo || b > hi) {
        ok = false;
        break;
      }
      lo = 0x80;
      hi = 0xBF;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (!ok) {
      out += "\xEF\xBF\xBD";
      i += j;
      continue;
    }
    append_utf8(out, cp);
    i += need + 1;
  }
  return out;
}

}  // namespace

std::expected<std::filesystem::path, std::error_code> create_self_test_data_dir() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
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
  return utf8_lossy(percent_decode_bytes(text));
}

std::string escape_html_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace tarnix::desktop
