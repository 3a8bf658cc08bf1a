// The BIP-39 English word list, embedded at build time from data/bip39-english.txt.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tarnix {

inline constexpr std::size_t kBip39WordCount = 2048;

// In list order, which is also ascending byte order.
extern const std::array<std::string_view, kBip39WordCount> kBip39English;

}  // namespace tarnix
