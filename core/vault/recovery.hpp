// Recovery phrases (12 BIP-39 English words for 16 bytes) and legacy recovery
// codes (64 hexadecimal digits for 32 bytes): making them, and reading what the
// user typed back into the secret bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/util/random.hpp"
#include "core/util/secure.hpp"
#include "core/vault/core_error.hpp"

namespace tarnix {

// 16 bytes for a phrase, 32 for a legacy code; zeroed when released.
using RecoveryMaterial = SecureBytes;

inline constexpr std::size_t kRecoveryEntropySize = 16;
inline constexpr std::size_t kLegacyRecoverySize = 32;
inline constexpr std::size_t kRecoveryWordCount = 12;

std::vector<SecureString> generate_recovery_words(RandomSource& random = system_random());
SecureString new_recovery_phrase(RandomSource& random = system_random());
SecureString join_recovery_words(std::span<const SecureString> words);

std::expected<std::vector<SecureString>, CoreError> entropy_to_recovery_words(
    std::span<const std::uint8_t> entropy);

std::expected<RecoveryMaterial, CoreError> parse_recovery_input(std::string_view text);
std::expected<RecoveryMaterial, CoreError> parse_recovery_words(std::string_view text);
std::vector<SecureString> split_recovery_words(std::string_view text);

std::optional<std::uint16_t> bip39_word_index(std::string_view word);

}  // namespace tarnix
