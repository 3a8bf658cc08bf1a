/*
 * Builds, opens, reseals and serialises vault documents. The vault key seals the payload; a copy
 * of that key is sealed under a key derived from the recovery material, and the material can be
 * sealed back under the vault key as a backup, so either secret leads to the other. Each sealed
 * part goes with a label made from its purpose and the vault id, so id, key and parts have to stay
 * together. Resealing returns a new document and leaves the one passed in unchanged. Stored bytes
 * pass a size check and the parser before the payload can be opened with the key.
 */
#include "core/vault/vault.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <system_error>

#include "core/json/base64.hpp"
#include "core/records/notebook_text.hpp"
#include "core/util/crypto.hpp"
#include "core/util/fatal.hpp"
#include "core/util/hex.hpp"
#include "core/util/large_buffer.hpp"
#include "core/util/text_bytes.hpp"
#include "core/vault/canonical_json.hpp"
#include "core/vault/seal.hpp"
#include "core/vault/vault_labels.hpp"
#include "core/vault/written_vault.hpp"

namespace tarnix {
namespace {

CoreError unsupported_version() {
  return CoreError(CoreErrorKind::UnsupportedVaultVersion);
}

// The callers here pass VaultKey::bytes() or the output of derive_recovery_key, both
// VaultKey::kSize long, so a refused key is a programming error and ends in fatal, not in a
// CoreError.
SealKey seal_key_of(std::span<const std::uint8_t> key) {
  auto sealed = SealKey::create(key);
  if (!sealed) fatal("vault keys are always 32 bytes");
  return std::move(*sealed);
}

// The label goes into the seal, so open has to be given one built from the same purpose and vault
// id.
std::expected<std::vector<std::uint8_t>, CoreError> seal(std::span<const std::uint8_t> key,
                                                         std::span<const std::uint8_t> plaintext,
                                                         const std::string& label, RandomSource& random) {
  return seal_with_random_nonce(seal_key_of(key), plaintext, text_bytes(label), random);
}

std::expected<LargeBytes, CoreError> seal_payload(std::span<const std::uint8_t> key,
                                                  std::span<const std::uint8_t> payload, const VaultId& id,
                                                  RandomSource& random) {
  return seal_large_with_random_nonce(seal_key_of(key), payload, text_bytes(payload_label(id)), random);
}

std::expected<SecureBytes, CoreError> open(std::span<const std::uint8_t> key,
                                           std::span<const std::uint8_t> sealed, const std::string& label) {
  return open_with_nonce_prefix(seal_key_of(key), sealed, text_bytes(label));
}

// Opens the recovery backup; none when the vault has no backup.
std::expected<std::optional<SecureBytes>, CoreError> open_backup(const NotebookVault& vault,
                                                                 const VaultKey& key) {
  // Callers must keep two outcomes apart: a missing backup is an empty optional, a backup that
  // does not open is an error.
  if (!vault.sealed_recovery) return std::optional<SecureBytes>();
  auto plain = open(key.bytes(), *vault.sealed_recovery, recovery_backup_label(vault.id));
  if (!plain) return std::unexpected(std::move(plain.error()));
  return std::optional<SecureBytes>(std::move(*plain));
}

// Closes the file on each return path of read_vault_file. A unique_ptr skips its deleter when
// null, so fclose is not reached after a failed fopen.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

CoreError errno_error(int code) {
  return CoreError::io(std::generic_category().message(code));
}

}  // namespace

VaultId new_vault_id(RandomSource& random) {
  VaultId id;
  random.fill(id.bytes);
  // The masks keep the random low bits and force the marker bits: 0xAB in byte 6 becomes 0x4B, and
  // 0xFF in byte 8 becomes 0xBF. This leaves 122 of the 128 bits random.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);  // version 4
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return id;
}

// Salt and info both contain the vault id, so one phrase used for two vaults gives two different
// keys. A changed label or id would leave the stored recovery member impossible to open.
SecureBytes derive_recovery_key(std::span<const std::uint8_t> material, const VaultId& id) {
  const std::string salt = recovery_salt_label(id);
  const std::string info = recovery_info_label(id);
  return crypto::hkdf_sha256(material, text_bytes(salt), text_bytes(info), VaultKey::kSize);
}

std::expected<NotebookVault, CoreError> create_vault_document(std::span<const std::uint8_t> payload,
                                                              const VaultKey& key,
                                                              std::string_view recovery_text,
                                                              RandomSource& random) {
  NotebookVault vault;
  vault.version = kVaultVersion;
  // The id comes first because the key derivation and the three seals below use labels built from
  // it.
  vault.id = new_vault_id(random);
  auto material = parse_recovery_input(recovery_text);
  if (!material) return std::unexpected(std::move(material.error()));
  const SecureBytes recovery_key = derive_recovery_key(*material, vault.id);

  // The two seals cross over: the recovery key wraps the vault key, which unlock_with_recovery
  // undoes, and the vault key wraps the recovery material, which open_backup undoes.
  auto recovery = seal(recovery_key, key.bytes(), recovery_label(vault.id), random);
  if (!recovery) return std::unexpected(std::move(recovery.error()));
  auto backup = seal(key.bytes(), *material, recovery_backup_label(vault.id), random);
  if (!backup) return std::unexpected(std::move(backup.error()));
  auto sealed_payload = seal_payload(key.bytes(), payload, vault.id, random);
  if (!sealed_payload) return std::unexpected(std::move(sealed_payload.error()));

  vault.recovery = std::move(*recovery);
  vault.sealed_recovery = std::move(*backup);
  vault.payload = std::move(*sealed_payload);
  return vault;
}

// The new phrase goes through the same parser as typed text. The caller gets it only together with
// a finished vault; on failure it is destroyed with the local result.
std::expected<NewVault, CoreError> create_vault_with_new_phrase(std::span<const std::uint8_t> payload,
                                                                const VaultKey& key, RandomSource& random) {
  NewVault out;
  out.phrase = new_recovery_phrase(random);
  auto vault = create_vault_document(payload, key, out.phrase.view(), random);
  if (!vault) return std::unexpected(std::move(vault.error()));
  out.vault = std::move(*vault);
  return out;
}

std::expected<SecureBytes, CoreError> open_vault_payload(const NotebookVault& vault, const VaultKey& key) {
  // Checked before decrypting, so that another version is reported as such and not as a failed
  // open.
  if (vault.version != kVaultVersion) return std::unexpected(unsupported_version());
  return open(key.bytes(), vault.payload, payload_label(vault.id));
}

// The key has to be the one this vault already uses: recovery and sealed_recovery are carried over
// as they are, and they still hold that key and the material sealed under it. The id stays for the
// same reason, since their labels contain it.
std::expected<NotebookVault, CoreError> reseal_vault_payload(const NotebookVault& vault,
                                                             std::span<const std::uint8_t> payload,
                                                             const VaultKey& key, RandomSource& random) {
  // The small members are copied before the payload is sealed, so that they
  // are not left lying above the large block in the heap: when that block
  // is freed, it goes back whole and the next one fits where it was.
  NotebookVault out;
  out.version = vault.version;
  out.id = vault.id;
  out.recovery = vault.recovery;
  out.sealed_recovery = vault.sealed_recovery;
  auto sealed = seal_payload(key.bytes(), payload, vault.id, random);
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  out.payload = std::move(*sealed);
  return out;
}

std::expected<NotebookVault, CoreError> reseal_vault_notebook(const NotebookVault& vault,
                                                              const NotebookState& notebook,
                                                              const VaultKey& key, std::size_t size_hint,
                                                              std::size_t* text_size, RandomSource& random) {
  NotebookVault out;  // the small members first, as reseal_vault_payload does
  out.version = vault.version;
  out.id = vault.id;
  out.recovery = vault.recovery;
  out.sealed_recovery = vault.sealed_recovery;
  if (size_hint == 0) size_hint = notebook_json_estimate(notebook);
  auto sealer =
      PayloadSealer::start(seal_key_of(key.bytes()), text_bytes(payload_label(vault.id)), size_hint, random);
  if (!sealer) return std::unexpected(std::move(sealer.error()));
  write_notebook_text(notebook, *sealer);
  // Read before finish, so the length is reported even when finish fails; when start fails,
  // text_size is left untouched.
  if (text_size) *text_size = sealer->size();
  auto sealed = sealer->finish();
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  out.payload = std::move(*sealed);
  return out;
}

// Typed text becomes material, material and id become the recovery key, and that key opens the
// recovery member, whose plaintext is the vault key.
std::expected<VaultKey, CoreError> unlock_with_recovery(const NotebookVault& vault,
                                                        std::string_view recovery_text) {
  if (vault.version != kVaultVersion) return std::unexpected(unsupported_version());
  auto material = parse_recovery_input(recovery_text);
  if (!material) return std::unexpected(std::move(material.error()));
  const SecureBytes recovery_key = derive_recovery_key(*material, vault.id);
  auto plain = open(recovery_key, vault.recovery, recovery_label(vault.id));
  if (!plain) return std::unexpected(std::move(plain.error()));
  // The fixed-size span below requires 32 bytes, so another length has to be turned away before it
  // is built.
  if (plain->size() != VaultKey::kSize) return std::unexpected(CoreError(CoreErrorKind::InvalidRecoveryCode));
  return VaultKey(std::span<const std::uint8_t, VaultKey::kSize>(plain->data(), VaultKey::kSize));
}

std::expected<NotebookVault, CoreError> verify_recovery_and_store_backup(const NotebookVault& vault,
                                                                         std::string_view recovery_text,
                                                                         const VaultKey& key,
                                                                         RandomSource& random) {
  auto recovered = unlock_with_recovery(vault, recovery_text);
  if (!recovered) return std::unexpected(std::move(recovered.error()));
  // Opening is not enough: the text must lead to the key the caller holds, or the backup would
  // keep a secret that recovers a different key.
  if (!(*recovered == key)) return std::unexpected(CoreError(CoreErrorKind::InvalidRecoveryCode));
  // Parsed a second time because unlock_with_recovery gives back only the key, while the backup
  // stores the material.
  auto material = parse_recovery_input(recovery_text);
  if (!material) return std::unexpected(std::move(material.error()));
  auto backup = seal(key.bytes(), *material, recovery_backup_label(vault.id), random);
  if (!backup) return std::unexpected(std::move(backup.error()));
  NotebookVault out = vault;
  out.sealed_recovery = std::move(*backup);
  return out;
}

// The length of the stored material tells its kind: kRecoveryEntropySize bytes become joined
// words, kLegacyRecoverySize bytes become lower-case hex. A missing backup and an unknown length
// both give an empty optional.
std::expected<std::optional<SecureString>, CoreError> reveal_recovery_text(const NotebookVault& vault,
                                                                           const VaultKey& key) {
  auto plain = open_backup(vault, key);
  if (!plain) return std::unexpected(std::move(plain.error()));
  if (!*plain) return std::optional<SecureString>();
  const SecureBytes& material = **plain;
  if (material.size() == kRecoveryEntropySize) {
    auto words = entropy_to_recovery_words(material);
    if (!words) return std::unexpected(std::move(words.error()));
    return std::optional<SecureString>(join_recovery_words(*words));
  }
  if (material.size() == kLegacyRecoverySize) {
    static constexpr char kHex[] = "0123456789abcdef";
    SecureString code;
    // Room for two digits per byte is reserved first, so that appending does not have to move the
    // secret. The byte 0x3F adds 3, then f.
    code.storage().reserve(2 * kLegacyRecoverySize);
    for (std::uint8_t b : material) {
      code.storage().push_back(kHex[b >> 4]);
      code.storage().push_back(kHex[b & 0x0F]);
    }
    return std::optional<SecureString>(std::move(code));
  }
  return std::optional<SecureString>();
}

std::expected<std::optional<std::vector<SecureString>>, CoreError> reveal_recovery_words(
    const NotebookVault& vault, const VaultKey& key) {
  auto plain = open_backup(vault, key);
  if (!plain) return std::unexpected(std::move(plain.error()));
  // A legacy code has no word form, so it gives none here although reveal_recovery_text can still
  // show it.
  if (!*plain || (*plain)->size() != kRecoveryEntropySize) return std::optional<std::vector<SecureString>>();
  auto words = entropy_to_recovery_words(**plain);
  if (!words) return std::unexpected(std::move(words.error()));
  return std::optional<std::vector<SecureString>>(std::move(*words));
}

// The hash covers the id-bound label and the key, so the same key in another vault gives another
// fingerprint. The first 8 digest bytes make the 16 digits: 01 23 45 67 89 AB CD EF is shown as
// 0123 · 4567 · 89AB · CDEF.
std::string vault_fingerprint(const NotebookVault& vault, const VaultKey& key) {
  crypto::Sha256 hash;
  hash.update(text_bytes(fingerprint_label(vault.id)));
  hash.update(key.bytes());
  crypto::Sha256Digest digest = hash.finish();
  const std::string hex = to_hex_upper(std::span<const std::uint8_t>(digest.data(), 8));
  // The digest is derived from the key, so all of it is wiped, not just the 8 bytes shown.
  secure_zero(digest.data(), digest.size());
  std::string out;
  for (std::size_t group = 0; group < 4; ++group) {
    if (group > 0) out += " \xC2\xB7 ";
    out.append(hex, group * 4, 4);
  }
  return out;
}

// The canonical text written directly: members in byte order of their names
// ("id", "payload", "recovery", "sealedRecovery", "version"), the byte
// strings as base64 with "/" escaped. The same bytes as the canonical writer
// gives for notebook_vault_to_value, without building the value first.
std::expected<std::string, CoreError> encode_vault_document(const NotebookVault& vault) {
  // Base64 length with padding: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  const auto b64 = [](std::span<const std::uint8_t> bytes) { return (bytes.size() + 2) / 3 * 4; };
  // The 128 covers the names, quotes, id and version, which take 104 characters when both recovery
  // members are present and the version has one digit.
  std::size_t estimate = 128 + b64(vault.payload) + b64(vault.recovery);
  if (vault.sealed_recovery) estimate += b64(*vault.sealed_recovery);
  std::string out;
  // An escaped slash costs one more character. Slash is one of 64 base64 characters, so
  // random-looking bytes need about 1/64 extra; 1/32 leaves twice that, to spare the large string
  // a regrowth.
  reserve_large(out, estimate + estimate / 32);
  out.append("{\"id\":\"").append(vault.id.to_upper()).append("\",\"payload\":\"");
  json::append_base64_escaping_slash(out, vault.payload);
  out.append("\",\"recovery\":\"");
  json::append_base64_escaping_slash(out, vault.recovery);
  if (vault.sealed_recovery) {
    out.append("\",\"sealedRecovery\":\"");
    json::append_base64_escaping_slash(out, *vault.sealed_recovery);
  }
  out.append("\",\"version\":").append(std::to_string(vault.version)).push_back('}');
  return out;
}

namespace {

// Payload bytes encoded per step: a multiple of 3, so that the pieces join
// into the text of the whole without padding between them.
constexpr std::size_t kEncodeStep = 3 * (std::size_t{1} << 18);

}  // namespace

bool encode_vault_document_in_pieces(const NotebookVault& vault,
                                     const std::function<bool(std::string_view piece)>& put) {
  std::string piece;
  // A full step of 786,432 bytes becomes 1,048,576 characters, doubled in case each one is an
  // escaped slash. The 256 is for the text around it, and the string can still grow past this.
  piece.reserve(2 * (kEncodeStep / 3 * 4) + 256);
  const auto flush = [&] {
    const bool taken = piece.empty() || put(piece);
    piece.clear();
    return taken;
  };
  // The last step of each byte string stays in piece, to be joined by the text that follows. A
  // payload of 800,000 bytes sends its first 786,432 on, while the other 13,568 wait for the rest
  // of the document. A false answer means put refused, and the writing has to stop.
  const auto base64 = [&](std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      const std::size_t n = std::min(bytes.size(), kEncodeStep);
      json::append_base64_escaping_slash(piece, bytes.first(n));
      bytes = bytes.subspan(n);
      if (!bytes.empty() && !flush()) return false;
    }
    return true;
  };
  // The members in the order encode_vault_document writes them.
  piece.append("{\"id\":\"").append(vault.id.to_upper()).append("\",\"payload\":\"");
  if (!base64(vault.payload)) return false;
  piece.append("\",\"recovery\":\"");
  if (!base64(vault.recovery)) return false;
  if (vault.sealed_recovery) {
    piece.append("\",\"sealedRecovery\":\"");
    if (!base64(*vault.sealed_recovery)) return false;
  }
  piece.append("\",\"version\":").append(std::to_string(vault.version)).push_back('}');
  return flush();
}

std::size_t encoded_vault_document_size(const NotebookVault& vault, bool unescaped_only) {
  if (!unescaped_only) {
    std::size_t size = 0;
    // Costs a full encoding but holds only one piece at a time. The callback never refuses, so the
    // answer is not looked at.
    encode_vault_document_in_pieces(vault, [&](std::string_view piece) {
      size += piece.size();
      return true;
    });
    return size;
  }
  // The document without its byte strings, and each as unescaped base64.
  NotebookVault frame;
  frame.version = vault.version;
  frame.id = vault.id;
  // Present but empty, so that the member's name and quotes are counted.
  if (vault.sealed_recovery) frame.sealed_recovery.emplace();
  const auto b64 = [](std::size_t n) { return (n + 2) / 3 * 4; };
  // encode_vault_document has no failing path, so its result is used unchecked; adding one would
  // need a check here. A member of 100 bytes adds 102 / 3 * 4 = 136 characters.
  std::size_t size =
      encode_vault_document(frame)->size() + b64(vault.payload.size()) + b64(vault.recovery.size());
  if (vault.sealed_recovery) size += b64(vault.sealed_recovery->size());
  return size;
}

std::expected<NotebookVault, CoreError> parse_vault_document(std::string_view bytes) {
  // A result from read_written_vault_document is taken as it is. Otherwise the canonical check,
  // the reading of members and the version test follow in that order, so malformed text is
  // reported before an unsupported version.
  if (auto written = read_written_vault_document(bytes)) return std::move(*written);
  if (auto valid = validate_canonical_json(bytes, kCanonicalMaxDepth, true); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  auto vault = read_notebook_vault_text(bytes);
  if (!vault) return std::unexpected(core_error_from_json(vault.error()));
  if (vault->version != kVaultVersion) return std::unexpected(unsupported_version());
  return std::move(*vault);
}

std::expected<NotebookVault, CoreError> parse_vault_document(std::span<const std::uint8_t> bytes) {
  return parse_vault_document(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::expected<NotebookVault, CoreError> read_vault_file(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(CoreError::io(ec));
  if (size > kVaultFileLimit) return std::unexpected(CoreError(CoreErrorKind::VaultFileTooLarge));

  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::unexpected(errno_error(errno));
  // Read up to one byte past the limit so that a file that grew since the
  // size query is noticed.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 1);
  std::size_t filled = 0;
  for (;;) {
    filled += std::fread(bytes.data() + filled, 1, bytes.size() - filled, file.get());
    // An error number of 0 would read as success, so EIO stands in when errno was not set.
    if (std::ferror(file.get())) return std::unexpected(errno_error(errno != 0 ? errno : EIO));
    // A short read ends the loop: a file of 1,000 bytes gets a buffer of 1,001, and the first
    // fread fills 1,000. A full buffer means the file has grown, so reading goes on unless the
    // buffer already reaches past the limit.
    if (filled < bytes.size() || bytes.size() > kVaultFileLimit) break;
    // Doubling is capped at one byte past the limit, which bounds the memory and still lets the
    // test below see an oversized file.
    bytes.resize(std::min<std::size_t>(bytes.size() * 2, kVaultFileLimit + 1));
  }
  if (filled > kVaultFileLimit) return std::unexpected(CoreError(CoreErrorKind::VaultFileTooLarge));
  bytes.resize(filled);

  auto vault = parse_vault_document(bytes);
  if (!vault) {
    // Parse failures become NotAVaultFile, except an unsupported version, which stays distinct.
    // Read and size errors were already returned above with their own kinds.
    if (vault.error().kind == CoreErrorKind::UnsupportedVaultVersion)
      return std::unexpected(std::move(vault.error()));
    return std::unexpected(CoreError(CoreErrorKind::NotAVaultFile));
  }
  return std::move(*vault);
}

// Zero padding makes names with four-digit years sort by date as plain text.
std::string default_export_file_name(std::chrono::year_month_day date) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "Tarnixleaf Vault %04d-%02u-%02u.tarnixvault", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return buf;
}

std::string default_export_file_name_today() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  // Local time is preferred; gmtime_r is tried only when localtime_r fails, and fatal is reached
  // only when both do.
  if (localtime_r(&now, &parts) == nullptr && gmtime_r(&now, &parts) == nullptr) {
    fatal("the system clock cannot be read as a date");
  }
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 0 become January 2026.
  return default_export_file_name(std::chrono::year_month_day(std::chrono::year(parts.tm_year + 1900),
                                                              std::chrono::month(parts.tm_mon + 1),
                                                              std::chrono::day(parts.tm_mday)));
}

}  // namespace tarnix
