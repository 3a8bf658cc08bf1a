/*
 * Encrypts and authenticates bytes with OpenSSL's AES-256-GCM and opens them again, in one layout
 * of nonce, ciphertext and tag. One-shot sealing goes through seal_into_new, while PayloadSealer
 * spreads the same steps over start, append and finish, keeping the cipher context and the growing
 * output in its State. Both directions keep the order GCM needs: algorithm, nonce length, key and
 * nonce, associated data, text, and the tag at the end. A failed cipher step comes back as a
 * Crypto error without partial output.
 */
#include "core/vault/seal.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

#include "core/util/evp_algorithms.hpp"
#include "core/util/large_buffer.hpp"

namespace tarnix {
namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// With one error for all failures, a caller of open_with_nonce_prefix cannot tell a wrong key from
// altered bytes or a value that is too short.
CoreError crypto_error() {
  return CoreError(CoreErrorKind::Crypto);
}

constexpr std::size_t kChunk = std::size_t{1} << 30;  // EVP lengths are int

// Feeds additional authenticated data in int-sized pieces.
template <class Update>
bool update_aad(EVP_CIPHER_CTX* ctx, Update update, std::span<const std::uint8_t> aad) {
  while (!aad.empty()) {
    const std::size_t n = aad.size() < kChunk ? aad.size() : kChunk;
    int written = 0;
    // The null output pointer tells EVP that these bytes are associated data: they count towards
    // the tag but yield no ciphertext. They must go in before any text does.
    if (update(ctx, nullptr, &written, aad.data(), static_cast<int>(n)) != 1) return false;
    aad = aad.subspan(n);
  }
  return true;
}

// Runs the cipher from `in` straight into `out` (as long as `in`), in
// int-sized pieces.
template <class Update>
bool update_into(EVP_CIPHER_CTX* ctx, Update update, std::span<const std::uint8_t> in, std::uint8_t* out) {
  while (!in.empty()) {
    const std::size_t n = in.size() < kChunk ? in.size() : kChunk;
    int written = 0;
    // GCM turns n bytes into exactly n bytes. Any other count would put the next piece at the
    // wrong place in `out`, so it is a failure.
    if (update(ctx, out, &written, in.data(), static_cast<int>(n)) != 1 || written != static_cast<int>(n))
      return false;
    out += n;
    in = in.subspan(n);
  }
  return true;
}

}  // namespace

// The length check lets the cipher setup pass the key as a bare pointer, from which EVP reads 32
// bytes without knowing the real size.
std::expected<SealKey, CoreError> SealKey::create(std::span<const std::uint8_t> key) {
  if (key.size() != kSealKeySize) return std::unexpected(crypto_error());
  return SealKey(secure_bytes(key));
}

namespace {

// A small sealed value's room, zero-filled.
void size_output(std::vector<std::uint8_t>& out, std::size_t size) {
  reserve_large(out, size);
  out.resize(size);
}

// A payload's room, left unwritten: the nonce, the cipher and the tag fill
// every byte, so a zero-fill would be one more pass over the whole payload.
void size_output(LargeBytes& out, std::size_t size) {
  out = unfilled_large_bytes(size);
}

// `Out` selects the size_output overload. A 100-byte plaintext gives 128 bytes: the nonce at 0,
// the ciphertext at 12 and the tag at 112.
template <class Out>
std::expected<Out, CoreError> seal_into_new(const SealKey& key, std::span<const std::uint8_t> nonce,
                                            std::span<const std::uint8_t> plaintext,
                                            std::span<const std::uint8_t> aad) {
  if (nonce.size() != kSealNonceSize) return std::unexpected(crypto_error());
  Ctx ctx(EVP_CIPHER_CTX_new());
  // The nonce length is a setting of the chosen cipher, so the algorithm goes in first on its own;
  // the second init keeps it and adds key and nonce.
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), crypto::aes_256_gcm_algorithm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kSealNonceSize), nullptr) !=
          1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes().data(), nonce.data()) != 1) {
    return std::unexpected(crypto_error());
  }
  // The cipher writes straight into the output: measured on whole payloads,
  // that is faster than passing the ciphertext through a small cached buffer
  // and appending it (one more copy on the cipher's path).
  Out out;
  size_output(out, kSealNonceSize + plaintext.size() + kSealTagSize);
  std::copy(nonce.begin(), nonce.end(), out.begin());
  std::uint8_t* tag = out.data() + kSealNonceSize + plaintext.size();
  int final_len = 0;
  // The tag exists only after the final call. That call writes nothing for GCM, so `tag` can serve
  // as its output pointer and final_len must stay 0.
  const bool ok =
      update_aad(ctx.get(), EVP_EncryptUpdate, aad) &&
      update_into(ctx.get(), EVP_EncryptUpdate, plaintext, out.data() + kSealNonceSize) &&
      EVP_EncryptFinal_ex(ctx.get(), tag, &final_len) == 1 && final_len == 0 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kSealTagSize), tag) == 1;
  if (!ok) return std::unexpected(crypto_error());
  return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, CoreError> seal_with_nonce_prefix(
    const SealKey& key, std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> plaintext,
    std::span<const std::uint8_t> aad) {
  return seal_into_new<std::vector<std::uint8_t>>(key, nonce, plaintext, aad);
}

std::expected<std::vector<std::uint8_t>, CoreError> seal_with_random_nonce(
    const SealKey& key, std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> aad,
    RandomSource& random) {
  std::array<std::uint8_t, kSealNonceSize> nonce{};
  // A nonce repeated under the same key would cost GCM both its secrecy and its authentication, so
  // each call fills a new one.
  random.fill(nonce);
  return seal_with_nonce_prefix(key, nonce, plaintext, aad);
}

std::expected<LargeBytes, CoreError> seal_large_with_random_nonce(const SealKey& key,
                                                                  std::span<const std::uint8_t> plaintext,
                                                                  std::span<const std::uint8_t> aad,
                                                                  RandomSource& random) {
  std::array<std::uint8_t, kSealNonceSize> nonce{};
  random.fill(nonce);
  return seal_into_new<LargeBytes>(key, nonce, plaintext, aad);
}

namespace {

// Pieces shorter than this are gathered before the cipher takes them; longer
// ones are sealed where they lie.
constexpr std::size_t kSealerBuffer = std::size_t{64} << 10;

}  // namespace

// Between calls, while nothing has failed, `text` equals filled - 12 + pending_size, and `out`
// keeps at least 16 bytes after `filled` for the tag.
struct PayloadSealer::State {
  Ctx ctx;
  LargeBytes out;          // nonce, then the ciphertext so far; the tag goes after it
  std::size_t filled = 0;  // bytes of `out` written
  std::size_t text = 0;    // plaintext bytes taken
  SecureBytes pending = unfilled_secure_bytes(kSealerBuffer);  // zeroed when released
  std::size_t pending_size = 0;
  bool failed = false;

  // Room for `n` more ciphertext bytes and the tag. The ciphertext so far is
  // not secret: a larger value takes it by copy.
  void make_room(std::size_t n) {
    const std::size_t need = filled + n + kSealTagSize;
    if (need <= out.size()) return;
    // With a size hint of 100, `out` starts at 128 bytes; 200 more need 12 + 200 + 16 = 228, which
    // beats the 192 from growing by half. On small overruns the half wins, so short pieces do not
    // each copy the whole ciphertext.
    LargeBytes grown = unfilled_large_bytes(std::max(need, out.size() + out.size() / 2));
    std::copy(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(filled), grown.begin());
    out = std::move(grown);
  }

  // The context remembers its position, so pieces must arrive in text order. After a failure later
  // pieces are dropped, and finish() reports it.
  void seal(std::span<const std::uint8_t> in) {
    if (failed || in.empty()) return;
    make_room(in.size());
    if (!update_into(ctx.get(), EVP_EncryptUpdate, in, out.data() + filled)) {
      failed = true;
      return;
    }
    filled += in.size();
  }

  void flush() {
    seal(std::span<const std::uint8_t>(pending.data(), pending_size));
    pending_size = 0;
  }
};

// The special members are defined where State is complete, as unique_ptr needs that to destroy it.
// A moved-from sealer has a null state_, which append, size and finish would dereference.
PayloadSealer::PayloadSealer(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
PayloadSealer::PayloadSealer(PayloadSealer&&) noexcept = default;
PayloadSealer& PayloadSealer::operator=(PayloadSealer&&) noexcept = default;
PayloadSealer::~PayloadSealer() = default;

std::expected<PayloadSealer, CoreError> PayloadSealer::start(const SealKey& key,
                                                             std::span<const std::uint8_t> aad,
                                                             std::size_t size_hint, RandomSource& random) {
  std::array<std::uint8_t, kSealNonceSize> nonce{};
  random.fill(nonce);
  auto state = std::make_unique<State>();
  state->ctx.reset(EVP_CIPHER_CTX_new());
  if (!state->ctx ||
      EVP_EncryptInit_ex(state->ctx.get(), crypto::aes_256_gcm_algorithm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(state->ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kSealNonceSize),
                          nullptr) != 1 ||
      EVP_EncryptInit_ex(state->ctx.get(), nullptr, nullptr, key.bytes().data(), nonce.data()) != 1 ||
      !update_aad(state->ctx.get(), EVP_EncryptUpdate, aad)) {
    return std::unexpected(crypto_error());
  }
  state->out = unfilled_large_bytes(kSealNonceSize + size_hint + kSealTagSize);
  std::copy(nonce.begin(), nonce.end(), state->out.begin());
  state->filled = kSealNonceSize;
  return PayloadSealer(std::move(state));
}

void PayloadSealer::append(const char* data, std::size_t size) {
  State& s = *state_;
  s.text += size;
  if (s.pending_size + size <= s.pending.size()) {
    std::copy(data, data + size, s.pending.data() + s.pending_size);
    s.pending_size += size;
    return;
  }
  // The gathered bytes come earlier in the text, so they are sealed first. With 65000 of 65536
  // bytes pending, a 1000-byte piece flushes those and then starts the buffer anew; a piece of
  // 65536 bytes or more skips the buffer.
  s.flush();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
  if (size >= s.pending.size()) {
    s.seal(std::span(bytes, size));
    return;
  }
  std::copy(bytes, bytes + size, s.pending.data());
  s.pending_size = size;
}

void PayloadSealer::append(const char* text) {
  append(text, std::char_traits<char>::length(text));
}

std::size_t PayloadSealer::size() const noexcept {
  return state_->text;
}

// Ends the sealer: the cipher is finalised and the buffer moved out, so nothing may be appended
// afterwards.
std::expected<LargeBytes, CoreError> PayloadSealer::finish() {
  State& s = *state_;
  s.flush();
  if (s.failed) return std::unexpected(crypto_error());
  s.make_room(0);
  std::uint8_t* tag = s.out.data() + s.filled;
  int final_len = 0;
  if (EVP_EncryptFinal_ex(s.ctx.get(), tag, &final_len) != 1 || final_len != 0 ||
      EVP_CIPHER_CTX_ctrl(s.ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kSealTagSize), tag) != 1) {
    return std::unexpected(crypto_error());
  }
  // A generous size hint leaves unused room after the tag. It is cut off because opening takes the
  // last 16 bytes as the tag.
  s.out.resize(s.filled + kSealTagSize);
  return std::move(s.out);
}

std::expected<SecureBytes, CoreError> open_with_nonce_prefix(const SealKey& key,
                                                             std::span<const std::uint8_t> sealed,
                                                             std::span<const std::uint8_t> aad) {
  if (sealed.size() < kSealOverhead) return std::unexpected(crypto_error());
  const auto nonce = sealed.first(kSealNonceSize);
  // Of 40 sealed bytes, 12 to 23 are the body and 24 to 39 the tag. Exactly 28 bytes leave an
  // empty body, which is a valid sealed empty text.
  const auto body = sealed.subspan(kSealNonceSize, sealed.size() - kSealOverhead);
  std::array<std::uint8_t, kSealTagSize> tag{};
  std::copy(sealed.end() - kSealTagSize, sealed.end(), tag.begin());

  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), crypto::aes_256_gcm_algorithm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kSealNonceSize), nullptr) !=
          1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes().data(), nonce.data()) != 1) {
    return std::unexpected(crypto_error());
  }
  // Zeroed on release, also when authentication fails below. Not zero-filled
  // first: the decryption writes every byte.
  SecureBytes plain = unfilled_secure_bytes(body.size());
  std::array<std::uint8_t, 16> final_block{};
  int final_len = 0;
  // The expected tag must be set before the final call, which compares it. Until then `plain`
  // holds unauthenticated bytes, so it is returned only when the whole chain succeeds.
  const bool ok =
      update_aad(ctx.get(), EVP_DecryptUpdate, aad) &&
      update_into(ctx.get(), EVP_DecryptUpdate, body, plain.data()) &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kSealTagSize), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), final_block.data(), &final_len) == 1 && final_len == 0;
  if (!ok) return std::unexpected(crypto_error());
  return plain;
}

}  // namespace tarnix
