#pragma once
// Small operations other flows call: two error-text mappers of the settings
// commands, the text of a background job that ended without a result, the
// continue test of a camera recording, and the helpers of the self-test
// harness (its data folder and the mock bucket's text helpers).
#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "core/util/markup_escape.hpp"
#include "core/vault/core_error.hpp"
#include "core/vault/unlock_config.hpp"
#include "core/vault/vault_key.hpp"
#include "platform/base/errors.hpp"

namespace tarnix::desktop {

inline constexpr std::string_view kCouldNotReadVaultConfig = "Could not read vault configuration: ";
inline constexpr std::string_view kCouldNotUnwrapDecoyKey = "Could not unwrap decoy vault key.";
// What a command answers when its job on the blocking pool ended without a result.
inline constexpr std::string_view kBackgroundTaskEnded = "The background task ended without a result.";

std::expected<UnlockConfig, std::string> map_vault_config_read_error(
    std::expected<UnlockConfig, CoreError> read);
// Every failure gives the one fixed text; the cause is dropped.
std::expected<VaultKey, std::string> map_decoy_key_unwrap_error(
    std::expected<VaultKey, platform::PlatformError> unwrapped);
bool recording_not_cancelled(const std::shared_ptr<std::atomic<bool>>& cancelled);

// A new empty folder "Notebook-test-<uuid>-<ns since 1970>" in the temporary folder.
std::expected<std::filesystem::path, std::error_code> create_self_test_data_dir();

// "%" and two hex digits become that byte; everything else is copied; invalid
// UTF-8 in the result becomes U+FFFD.
std::string percent_decode_text(std::string_view text);
// "&", "<" and ">" as entities.
inline std::string escape_html_chars(std::string_view text) { return escape_html_text_node(text); }

}  // namespace tarnix::desktop
