#include "core/json/base64.hpp"

#include <array>

#include "core/util/secure.hpp"

namespace tarnix::json {
namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> make_table(const char* alphabet) {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kStandardTable = make_table(kStandard);
constexpr auto kUrlSafeTable = make_table(kUrlSafe);

void encode(std::string& out, std::span<const std::uint8_t> in, const char* alphabet, bool pad) {
  out.reserve(out.size() + (in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const std::uint32_t n = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    const char group[4] = {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63],
                           alphabet[n & 63]};
    out.append(group, 4);
  }
  const std::size_t rest = in.size() - i;
  if (rest == 1) {
    const std::uint32_t n = in[i] << 16;
    out.push_back(alphabet[n >> 18]);
    out.push_back(alphabet[(n >> 12) & 63]);
    if (pad) out.append("==");
  } else if (rest == 2) {
    const std::uint32_t n = (in[i] << 16) | (in[i + 1] << 8);
    out.push_back(alphabet[n >> 18]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(alphabet[(n >> 6) & 63]);
    if (pad) out.push_back('=');
  }
}

std::string describe_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x21 && u < 0x7F) return std::string(1, c);
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string{'0', 'x', kHex[u >> 4], kHex[u & 15]};
}

std::string invalid_char(char c, std::size_t offset) {
  return "invalid character `" + describe_char(c) + "` at offset " + std::to_string(offset);
}

// Decodes `text` in the given alphabet. With `padded`, the padding must be
// exactly what the last group needs; without it, no '=' may appear.
std::expected<Bytes, std::string> decode(std::string_view text, const std::array<std::int8_t, 256>& table,
                                         bool padded) {
  // Characters: alphabet, then only '=' up to the end.
  std::size_t data_len = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (table[static_cast<unsigned char>(c)] >= 0) continue;
    if (c == '=' && padded) {
      data_len = i;
      for (std::size_t j = i + 1; j < text.size(); ++j) {
        if (text[j] != '=') {
          // Padding in the middle: the first '=' is out of place.
          return std::unexpected(table[static_cast<unsigned char>(text[j])] >= 0 ? invalid_char('=', i)
                                                                                 : invalid_char(text[j], j));
        }
      }
      break;
    }
    return std::unexpected(invalid_char(c, i));
  }
  const std::size_t rem = data_len % 4;
  if (rem == 1) return std::unexpected(std::string("invalid input length"));
  const std::size_t pad_len = text.size() - data_len;
  const std::size_t needed = padded ? (4 - rem) % 4 : 0;
  if (pad_len != needed) return std::unexpected(std::string("invalid padding"));

  Bytes out;
  out.reserve(data_len / 4 * 3 + 2);
  auto at = [&](std::size_t i) {
    return static_cast<std::uint32_t>(table[static_cast<unsigned char>(text[i])]);
  };
  std::size_t i = 0;
  for (; i + 4 <= data_len; i += 4) {
    const std::uint32_t n = (at(i) << 18) | (at(i + 1) << 12) | (at(i + 2) << 6) | at(i + 3);
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  }
  if (rem == 2) {
    if (at(i + 1) & 0x0F)
      return std::unexpected("invalid last character `" + describe_char(text[i + 1]) + "` at offset " +
                             std::to_string(i + 1));
    out.push_back(static_cast<std::uint8_t>((at(i) << 2) | (at(i + 1) >> 4)));
  } else if (rem == 3) {
    if (at(i + 2) & 0x03)
      return std::unexpected("invalid last character `" + describe_char(text[i + 2]) + "` at offset " +
                             std::to_string(i + 2));
    const std::uint32_t n = (at(i) << 12) | (at(i + 1) << 6) | at(i + 2);
    out.push_back(static_cast<std::uint8_t>(n >> 10));
    out.push_back(static_cast<std::uint8_t>(n >> 2));
  }
  return out;
}

constexpr bool is_stripped(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

}  // namespace

void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
  encode(out, bytes, kStandard, true);
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

std::expected<Bytes, std::string> decode_base64_strict(std::string_view text) {
  return decode(text, kStandardTable, true);
}

std::expected<Bytes, std::string> decode_base64_lenient(std::string_view text) {
  bool has_space = false;
  for (const char c : text) {
    if (is_stripped(c)) {
      has_space = true;
      break;
    }
  }
  if (!has_space) return decode(text, kStandardTable, true);
  // The text may encode a key: the stripped copy is zeroed when released.
  SecureString copy;
  copy.storage().reserve(text.size());
  for (const char c : text) {
    if (!is_stripped(c)) copy.storage().push_back(c);
  }
  return decode(copy.view(), kStandardTable, true);
}

std::string encode_base64url(std::span<const std::uint8_t> bytes, bool pad) {
  std::string out;
  encode(out, bytes, kUrlSafe, pad);
  return out;
}

std::expected<Bytes, std::string> decode_base64url(std::string_view text, bool require_padding) {
  return decode(text, kUrlSafeTable, require_padding);
}

}  // namespace tarnix::json
