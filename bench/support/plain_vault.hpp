#pragma once
// A floor's vault steps done plainly: the payload opened and sealed with
// OpenSSL straight into blocks of the standard allocator, a vault file read
// and its payload decoded likewise. Never the program's own large buffers,
// readers or cipher code, so that a change in those shows in the ratio
// against the floor instead of slowing the floor with it.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/vault/vault.hpp"
#include "core/vault/vault_labels.hpp"

namespace tarnix::bench {

// Bytes in one block of the standard allocator, not written on creation
// (as the program's own buffers are not).
struct PlainBytes {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;

  explicit PlainBytes(std::size_t n) : data(std::make_unique_for_overwrite<std::uint8_t[]>(n)), size(n) {}
  std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
  std::string_view text() const { return {reinterpret_cast<const char*>(data.get()), size}; }
};

namespace plain_detail {

constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

}  // namespace plain_detail

// AES-256-GCM: the payload `sealed` (nonce, ciphertext, tag) of vault `id`
// opened into `out`, which is made again only when its size differs (a
// floor that keeps it between rounds writes pages it has already touched, as
// the program's kept blocks are); false when the tag does not verify.
inline bool open_payload_plainly_into(std::span<const std::uint8_t> sealed, const json::VaultId& id,
                                      const VaultKey& key, PlainBytes& out) {
  using namespace plain_detail;
  if (sealed.size() < kNonce + kTag) return false;
  const std::size_t n = sealed.size() - kNonce - kTag;
  const std::string aad = payload_label(id);
  if (out.size != n) out = PlainBytes(n);
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  const bool ok =
      ctx &&
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes().data(), sealed.data()) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), out.data.get(), &len, sealed.data() + kNonce, static_cast<int>(n)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTag),
                          const_cast<std::uint8_t*>(sealed.data() + kNonce + n)) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), out.data.get() + len, &len) == 1;
  return ok;
}

// The same into a block of its own; none when the tag does not verify.
inline std::optional<PlainBytes> open_payload_plainly(std::span<const std::uint8_t> sealed,
                                                      const json::VaultId& id, const VaultKey& key) {
  PlainBytes out(0);
  if (!open_payload_plainly_into(sealed, id, key, out)) return std::nullopt;
  return out;
}

inline std::optional<PlainBytes> open_payload_plainly(const NotebookVault& vault, const VaultKey& key) {
  return open_payload_plainly(vault.payload, vault.id, key);
}

// AES-256-GCM: `plain` sealed as vault `id`'s payload (nonce, ciphertext,
// tag) into plain memory.
inline std::optional<PlainBytes> seal_payload_plainly(std::span<const std::uint8_t> plain,
                                                      const json::VaultId& id, const VaultKey& key) {
  using namespace plain_detail;
  const std::string aad = payload_label(id);
  PlainBytes out(kNonce + plain.size() + kTag);
  if (RAND_bytes(out.data.get(), static_cast<int>(kNonce)) != 1) return std::nullopt;
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  std::uint8_t* tag = out.data.get() + kNonce + plain.size();
  const bool ok =
      ctx &&
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes().data(), out.data.get()) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) == 1 &&
      EVP_EncryptUpdate(ctx.get(), out.data.get() + kNonce, &len, plain.data(),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), tag, &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTag), tag) == 1;
  if (!ok) return std::nullopt;
  return out;
}

// Base64 of `bytes` (OpenSSL's encoder) into plain memory, as a vault file
// holds its payload.
inline PlainBytes encode_base64_plainly(std::span<const std::uint8_t> bytes) {
  PlainBytes out((bytes.size() + 2) / 3 * 4 + 1);
  const int n = EVP_EncodeBlock(out.data.get(), bytes.data(), static_cast<int>(bytes.size()));
  out.size = static_cast<std::size_t>(n);
  return out;
}

// A whole file read into plain memory; none when it does not read.
inline std::optional<PlainBytes> read_file_plainly(const std::filesystem::path& path) {
  std::error_code error;
  const std::size_t size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return std::nullopt;
  PlainBytes out(size);
  if (std::fread(out.data.get(), 1, size, file.get()) != size) return std::nullopt;
  return out;
}

// The sealed payload of a vault file's text, decoded from its base64 (the
// file escapes "/" as "\/") into plain memory with OpenSSL's decoder; none
// when the text has no payload.
inline std::optional<PlainBytes> decode_payload_plainly(std::string_view file) {
  constexpr std::string_view kKey = "\"payload\":\"";
  const std::size_t from = file.find(kKey);
  if (from == std::string_view::npos) return std::nullopt;
  const std::size_t start = from + kKey.size();
  const std::size_t end = file.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  // The text without its escapes, then decoded.
  PlainBytes text(end - start);
  std::size_t n = 0;
  for (std::size_t at = start; at < end;) {
    const void* slash = std::memchr(file.data() + at, '\\', end - at);
    const std::size_t stop =
        slash ? static_cast<std::size_t>(static_cast<const char*>(slash) - file.data()) : end;
    std::memcpy(text.data.get() + n, file.data() + at, stop - at);
    n += stop - at;
    at = stop + (slash ? 1 : 0);
  }
  if (n % 4 != 0) return std::nullopt;
  // The decoder counts the padding's zero bytes in.
  std::size_t pad = 0;
  if (n > 0 && text.data[n - 1] == '=') ++pad;
  if (n > 1 && text.data[n - 2] == '=') ++pad;
  PlainBytes out(n / 4 * 3);
  const int decoded = EVP_DecodeBlock(out.data.get(), text.data.get(), static_cast<int>(n));
  if (decoded < 0) return std::nullopt;
  out.size = static_cast<std::size_t>(decoded) - pad;
  return out;
}

}  // namespace tarnix::bench
