/*
 * Converts 16 bytes of entropy to a 12-word recovery phrase and back. Encoding appends a checksum
 * and cuts the bits into word-list indexes; parsing splits and cleans the typed text, looks the
 * words up, repacks the bits and compares the checksum. parse_recovery_input tries a plain hex
 * code first and falls back to the words. Fixed arrays that hold secret bits are zeroed by hand
 * after use, since they do not clear themselves.
 */
#include "core/vault/recovery.hpp"

#include <algorithm>
#include <array>

#include "core/util/crypto.hpp"
#include "core/util/fatal.hpp"
#include "core/vault/bip39_words.hpp"
#include "core/vault/unicode_text.hpp"

namespace tarnix {
namespace {

// 12 words of 11 bits make 132 bits: 128 of entropy and 4 of checksum.
constexpr std::size_t kBitsPerWord = 11;

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_number_mark(char c) {
  return c == ')' || c == '.' || c == ':';
}

// Returns -1 for a non-hex character, so callers must test before combining digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "1." "12)" "3:" are list numbering, not words.
bool is_numbering_label(std::string_view piece) {
  // A lone mark such as ")" is no label, because at least one digit must come before it.
  if (piece.size() < 2 || !is_number_mark(piece.back())) return false;
  return std::all_of(piece.begin(), piece.end() - 1, is_ascii_digit);
}

// "1.abandon" -> "abandon"; anything else unchanged.
std::string_view strip_numbering_prefix(std::string_view piece) {
  const auto mark = std::find_if(piece.begin(), piece.end(), is_number_mark);
  // A mark at either end leaves nothing to strip or nothing to keep. Just the first mark counts:
  // "12:zoo" gives "zoo", but "1.2.zoo" gives "2.zoo".
  if (mark == piece.end() || mark == piece.begin() || mark == piece.end() - 1) return piece;
  if (!std::all_of(piece.begin(), mark, is_ascii_digit)) return piece;
  return piece.substr(static_cast<std::size_t>(mark - piece.begin()) + 1);
}

std::uint8_t checksum_nibble(std::span<const std::uint8_t> entropy) {
  crypto::Sha256Digest digest = crypto::sha256(entropy);
  // BIP-39 takes one checksum bit per 32 entropy bits, here the top 4 of the hash: a first byte of
  // 0xA7 gives 0xA.
  const auto nibble = static_cast<std::uint8_t>(digest[0] >> 4);
  secure_zero(digest.data(), digest.size());
  return nibble;
}

}  // namespace

std::optional<std::uint16_t> bip39_word_index(std::string_view word) {
  // Binary search relies on the list being sorted in byte order. The match is case-sensitive, so
  // words must already be in lower case.
  const auto it = std::lower_bound(kBip39English.begin(), kBip39English.end(), word);
  if (it == kBip39English.end() || *it != word) return std::nullopt;
  return static_cast<std::uint16_t>(it - kBip39English.begin());
}

std::expected<std::vector<SecureString>, CoreError> entropy_to_recovery_words(
    std::span<const std::uint8_t> entropy) {
  if (entropy.size() != kRecoveryEntropySize)
    return std::unexpected(CoreError(CoreErrorKind::InvalidEntropyLength));
  // 128 entropy bits followed by the 4 checksum bits, most significant first.
  std::array<std::uint8_t, kRecoveryEntropySize + 1> bits{};
  std::copy(entropy.begin(), entropy.end(), bits.begin());
  // The checksum fills the upper half of the 17th byte; the lower half stays unused.
  bits[kRecoveryEntropySize] = static_cast<std::uint8_t>(checksum_nibble(entropy) << 4);
  std::vector<SecureString> words;
  words.reserve(kRecoveryWordCount);
  for (std::size_t w = 0; w < kRecoveryWordCount; ++w) {
    std::uint32_t index = 0;
    for (std::size_t b = w * kBitsPerWord; b < (w + 1) * kBitsPerWord; ++b) {
      // Word 1 takes bits 11 to 21: the low five of byte 1, then the top six of byte 2. Eleven
      // bits reach at most 2047, the last index of a 2048-word list.
      index = (index << 1) | ((bits[b / 8] >> (7 - b % 8)) & 1u);
    }
    words.emplace_back(kBip39English[index]);
    index = 0;
  }
  secure_zero(bits.data(), bits.size());
  return words;
}

std::vector<SecureString> generate_recovery_words(RandomSource& random) {
  SecureBytes entropy(kRecoveryEntropySize);
  random.fill(entropy);
  auto words = entropy_to_recovery_words(entropy);
  if (!words || words->size() != kRecoveryWordCount) {
    fatal("16-byte entropy always encodes to 12 BIP-39 words");
  }
  return std::move(*words);
}

SecureString join_recovery_words(std::span<const SecureString> words) {
  SecureString out;
  std::size_t total = 0;
  // Reserving up front keeps the appends from moving the phrase between buffers.
  for (const auto& w : words) total += w.size() + 1;
  out.storage().reserve(total);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.storage().push_back(' ');
    out.storage().append(words[i].data(), words[i].size());
  }
  return out;
}

SecureString new_recovery_phrase(RandomSource& random) {
  const auto words = generate_recovery_words(random);
  return join_recovery_words(words);
}

// Splits at white space alone and keeps the order: "1. Abandon 2.ability" gives "abandon" and
// "ability".
std::vector<SecureString> split_recovery_words(std::string_view text) {
  std::vector<SecureString> words;
  auto take_piece = [&](std::string_view piece) {
    if (piece.empty() || is_numbering_label(piece)) return;
    words.push_back(unicode::to_lower(strip_numbering_prefix(piece)));
  };
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = 0;
    if (unicode::white_space_at(text, i, length)) {
      take_piece(text.substr(start, i - start));
      start = i + length;
    }
    // The length must be set for ordinary characters too; a zero would stop the loop from
    // advancing.
    i += length;
  }
  // The last piece has no space after it; if it is empty, take_piece drops it.
  take_piece(text.substr(start));
  return words;
}

std::expected<RecoveryMaterial, CoreError> parse_recovery_words(std::string_view text) {
  const std::vector<SecureString> words = split_recovery_words(text);
  // This count also keeps the index array below within its bounds.
  if (words.size() != kRecoveryWordCount)
    return std::unexpected(CoreError(CoreErrorKind::InvalidRecoveryCode));

  std::array<std::uint16_t, kRecoveryWordCount> indices{};
  std::vector<std::string> unknown;
  unknown.reserve(kRecoveryWordCount);  // no reallocation: moved short strings would leave unwiped copies
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (const auto index = bip39_word_index(words[i].view())) {
      indices[i] = *index;
    } else {
      // The loop goes on after a miss, so the error can list all unknown words at once.
      unknown.emplace_back(words[i].view());
    }
  }
  if (!unknown.empty()) {
    secure_zero(indices.data(), sizeof indices);
    return std::unexpected(CoreError::unknown_recovery_words(std::move(unknown)));
  }

  std::array<std::uint8_t, kRecoveryEntropySize + 1> bits{};
  for (std::size_t w = 0; w < kRecoveryWordCount; ++w) {
    for (std::size_t k = 0; k < kBitsPerWord; ++k) {
      if ((indices[w] >> (kBitsPerWord - 1 - k)) & 1u) {
        const std::size_t b = w * kBitsPerWord + k;
        // Reverses the packing in entropy_to_recovery_words: for word 1, k = 0 is bit 11, so mask
        // 0x10 in byte 1.
        bits[b / 8] = static_cast<std::uint8_t>(bits[b / 8] | (0x80u >> (b % 8)));
      }
    }
  }
  secure_zero(indices.data(), sizeof indices);
  RecoveryMaterial entropy(bits.begin(), bits.begin() + kRecoveryEntropySize);
  const std::uint8_t checksum = static_cast<std::uint8_t>(bits[kRecoveryEntropySize] >> 4);
  secure_zero(bits.data(), bits.size());
  // Four bits catch about 15 of 16 random mistakes, so a match does not prove the phrase is the
  // right one.
  if (checksum_nibble(entropy) != checksum) {
    return std::unexpected(CoreError(CoreErrorKind::InvalidChecksum));  // `entropy` is zeroed on release
  }
  return entropy;
}

std::expected<RecoveryMaterial, CoreError> parse_recovery_input(std::string_view text) {
  const std::string_view trimmed = unicode::trim_white_space(text);
  // Hex of any other length goes on to the word parser, where it counts as one word and gives
  // InvalidRecoveryCode.
  if (trimmed.size() == 2 * kLegacyRecoverySize &&
      std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return hex_value(c) >= 0; })) {
    RecoveryMaterial code(kLegacyRecoverySize);
    for (std::size_t i = 0; i < kLegacyRecoverySize; ++i) {
      // High digit first: "a7" becomes 0xA7.
      code[i] = static_cast<std::uint8_t>(hex_value(trimmed[2 * i]) << 4 | hex_value(trimmed[2 * i + 1]));
    }
    return code;
  }
  return parse_recovery_words(text);
}

}  // namespace tarnix
