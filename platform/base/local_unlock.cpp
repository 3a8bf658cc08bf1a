/*
 * Wraps a vault key under a key that only the vault's key credential can reproduce, and separately
 * asks the system to confirm the user. Enrolment creates the credential, signs the vault's text,
 * derives the wrap key from the signature and a new salt, seals the vault key and stores the blob.
 * Unwrapping reads that blob, has the same text signed again and repeats the derivation, so it
 * depends on the signature being repeatable. The owner check uses the consent backend alone and
 * touches neither keys nor stored blobs.
 */
#include "platform/base/local_unlock.hpp"

#include <algorithm>

#include "core/labels.hpp"
#include "core/util/crypto.hpp"
#include "core/util/text_bytes.hpp"

namespace tarnix::platform {
namespace {

// Enrolment, lookup, unwrapping and removal all build the store entry's name here, so they address
// the same entry.
std::string local_unlock_target(const VaultId& vault_id) {
  return credential_target(local_unlock_service_name(), vault_id);
}

}  // namespace

// Layout: version in byte 0, salt in 1 to 32, nonce in 33 to 44, sealed key in 45 to 92, which
// makes 1 + 32 + 12 + 48 = 93 bytes.
std::array<std::uint8_t, kLocalUnlockBlobSize> encode_local_unlock_blob(const LocalUnlockBlob& blob) {
  std::array<std::uint8_t, kLocalUnlockBlobSize> out{};
  out[0] = kLocalUnlockBlobVersion;
  // Each copy returns the position after its last byte, so the next field starts there: 33 for the
  // nonce, then 45 for the sealed key.
  auto it = std::copy(blob.salt.begin(), blob.salt.end(), out.begin() + 1);
  it = std::copy(blob.nonce.begin(), blob.nonce.end(), it);
  std::copy(blob.sealed_key.begin(), blob.sealed_key.end(), it);
  return out;
}

std::optional<LocalUnlockBlob> parse_local_unlock_blob(std::span<const std::uint8_t> bytes) {
  // The size test comes first, so an empty span is refused before its first byte is read.
  if (bytes.size() != kLocalUnlockBlobSize || bytes[0] != kLocalUnlockBlobVersion) return std::nullopt;
  LocalUnlockBlob blob;
  // These offsets mirror the encoder's layout; a change to either needs the same change in the
  // other and a new version byte.
  std::copy_n(bytes.begin() + 1, 32, blob.salt.begin());
  std::copy_n(bytes.begin() + 33, 12, blob.nonce.begin());
  std::copy_n(bytes.begin() + 45, 48, blob.sealed_key.begin());
  return blob;
}

std::string_view local_unlock_service_name() {
  return "com.kolvarine.tarnixleaf.local-unlock";
}

std::string local_unlock_key_credential_name(const VaultId& vault_id) {
  return "Tarnixleaf Local Unlock " + vault_id_text(vault_id);
}

std::string local_unlock_signed_text(const VaultId& vault_id) {
  return std::string(labels::kLocalUnlockSignLabel) + vault_id_text(vault_id);
}

// The same signature, salt and vault id must come back at unlock to give the same 32-byte AES-256
// key; a change in one of them yields a different key.
SecureBytes derive_hello_wrap_key(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> salt,
                                  const VaultId& vault_id) {
  const std::string info = local_unlock_signed_text(vault_id);
  return crypto::hkdf_sha256(signature, salt, text_bytes(info), 32);
}

PlatformError map_key_credential_status(KeyCredentialStatus status) {
  switch (status) {
    // Choosing the password instead counts as a cancellation, so callers handle both alike.
    case KeyCredentialStatus::UserCanceled:
    case KeyCredentialStatus::UserPrefersPassword:
      return PlatformError::canceled();
    case KeyCredentialStatus::NotFound:
      return PlatformError::not_found();
    case KeyCredentialStatus::SecurityDeviceLocked:
      return PlatformError::biometric(
          "System authentication is locked after too many attempts. Sign out and back in to unlock it.");
    // Also takes Success, which callers pass on when the facility reports it without handing over
    // a credential.
    default:
      return PlatformError::biometric("System authentication could not complete the request.");
  }
}

PlatformError hello_winrt_error(const std::string& message) {
  return PlatformError::biometric(message);
}

PlatformError hello_data_mismatch_error() {
  return PlatformError::biometric(
      "System authentication unlock data no longer matches this device. Set up Local Unlock again.");
}

PlatformError wrap_key_failed_error() {
  return PlatformError::message("Could not wrap the vault key.");
}

PlatformError hello_not_set_up_error() {
  return PlatformError::biometric(
      "System authentication is not set up. Install polkit and a polkit authentication agent, then try "
      "again.");
}

std::expected<std::array<std::uint8_t, 48>, PlatformError> wrap_local_unlock_key(
    std::span<const std::uint8_t> wrap_key, std::span<const std::uint8_t> nonce, const VaultId& vault_id,
    const VaultKey& vault_key) {
  const std::string aad = local_unlock_signed_text(vault_id);
  auto sealed = crypto::try_aes256gcm_seal(wrap_key, nonce, text_bytes(aad), vault_key.bytes());
  std::array<std::uint8_t, 48> out{};
  // The size is checked before copying because std::copy has no bound of its own; a 32-byte key
  // plus the 16-byte tag fills the 48 bytes exactly.
  if (!sealed || sealed->size() != out.size()) return std::unexpected(wrap_key_failed_error());
  std::copy(sealed->begin(), sealed->end(), out.begin());
  return out;
}

// Keeps three failures apart: a call that failed carries the facility's message, a status other
// than Success is mapped, and a short signature is refused before a key can be derived from it.
std::expected<SecureBytes, PlatformError> sign_with_hello_key(KeyCredential& credential,
                                                              const VaultId& vault_id) {
  const std::string text = local_unlock_signed_text(vault_id);
  auto result = credential.request_sign(text_bytes(text));
  if (!result) return std::unexpected(hello_winrt_error(result.error()));
  if (result->status != KeyCredentialStatus::Success) {
    return std::unexpected(map_key_credential_status(result->status));
  }
  if (result->signature.size() < 32) {
    return std::unexpected(
        PlatformError::biometric("System authentication returned an unexpected signature."));
  }
  // A member of a local result is not moved implicitly on return, so std::move is spelled out to
  // hand over the signature's buffer.
  return std::move(result->signature);
}

// A failed query counts as not available, since the bool has no room for the error.
bool HelloLocalUnlock::check_local_unlock_available() {
  auto supported = keys_->is_supported();
  return supported && *supported;
}

// Looks only for a stored entry and neither parses it nor opens the key credential, so true does
// not promise that unwrapping will succeed. A read error gives false.
bool HelloLocalUnlock::has_local_unlock_key(const VaultId& vault_id) {
  auto blob = read_credential(*credentials_, local_unlock_target(vault_id));
  return blob && blob->has_value();
}

std::expected<VaultKey, PlatformError> HelloLocalUnlock::unwrap_local_unlock_key(const VaultId& vault_id,
                                                                                 std::string_view) {
  auto stored = read_credential(*credentials_, local_unlock_target(vault_id));
  // Two layers are tested: the outer one is a failed read, the inner one a read that worked but
  // found no entry.
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::unexpected(PlatformError::not_found());
  // A malformed blob is refused before any prompt.
  const auto blob = parse_local_unlock_blob(**stored);
  if (!blob)
    return std::unexpected(PlatformError::message("Stored system authentication unlock data is invalid."));

  auto opened = keys_->open(local_unlock_key_credential_name(vault_id));
  if (!opened) return std::unexpected(hello_winrt_error(opened.error()));
  // The pointer is tested as well as the status because it is dereferenced for signing just below.
  if (opened->status != KeyCredentialStatus::Success || !opened->credential) {
    return std::unexpected(map_key_credential_status(opened->status));
  }
  auto signature = sign_with_hello_key(*opened->credential, vault_id);
  if (!signature) return std::unexpected(signature.error());

  // Uses the salt kept in the blob, not a new one, to arrive at the key used at enrolment.
  const SecureBytes wrap_key = derive_hello_wrap_key(*signature, blob->salt, vault_id);
  const std::string aad = local_unlock_signed_text(vault_id);
  auto key = crypto::aes256gcm_open(wrap_key, blob->nonce, text_bytes(aad), blob->sealed_key);
  // A different signature or an altered blob fails the tag check and ends here. The size test also
  // protects the next line, whose fixed-size span requires exactly that many bytes.
  if (!key || key->size() != VaultKey::kSize) return std::unexpected(hello_data_mismatch_error());
  return VaultKey(std::span<const std::uint8_t, VaultKey::kSize>(key->data(), VaultKey::kSize));
}

// The blob is written as the last step, so a failed prompt or seal stores nothing. The fallback
// flag is ignored.
PlatformStatus HelloLocalUnlock::enroll_local_unlock_key(const VaultId& vault_id, const VaultKey& vault_key,
                                                         bool) {
  auto supported = keys_->is_supported();
  if (!supported || !*supported) return std::unexpected(hello_not_set_up_error());

  auto created = keys_->request_create(local_unlock_key_credential_name(vault_id));
  if (!created) return std::unexpected(hello_winrt_error(created.error()));
  if (created->status != KeyCredentialStatus::Success || !created->credential) {
    return std::unexpected(map_key_credential_status(created->status));
  }
  // Signing may prompt again, after the prompt for creating the credential.
  auto signature = sign_with_hello_key(*created->credential, vault_id);
  if (!signature) return std::unexpected(signature.error());

  LocalUnlockBlob blob;
  // Salt and nonce are drawn anew for each enrolment; AES-GCM loses its protection if a nonce
  // repeats under the same key.
  random_.fill(blob.salt);
  random_.fill(blob.nonce);
  const SecureBytes wrap_key = derive_hello_wrap_key(*signature, blob.salt, vault_id);
  auto sealed = wrap_local_unlock_key(wrap_key, blob.nonce, vault_id, vault_key);
  if (!sealed) return std::unexpected(sealed.error());
  blob.sealed_key = *sealed;
  const auto encoded = encode_local_unlock_blob(blob);
  return write_credential(*credentials_, local_unlock_target(vault_id), kCredentialUserName, encoded);
}

PlatformStatus HelloLocalUnlock::remove_local_unlock_key(const VaultId& vault_id) {
  // The blob goes first: if deleting it fails, the key credential is still there and the error is
  // returned.
  if (auto deleted = delete_credential(*credentials_, local_unlock_target(vault_id)); !deleted)
    return deleted;
  (void)keys_->remove(local_unlock_key_credential_name(vault_id));
  // The result is ignored because without the blob, unwrapping already stops at not found.
  return {};
}

// Checks availability before prompting, so a policy block or a busy device is reported without
// opening a dialog.
PlatformStatus HelloOwnerAuthenticator::authenticate_owner(std::string_view reason) {
  auto availability = consent_->check_availability();
  if (!availability) {
    return std::unexpected(
        PlatformError::biometric("System authentication is unavailable: " + availability.error()));
  }
  switch (*availability) {
    case ConsentAvailability::Available:
      break;
    case ConsentAvailability::DisabledByPolicy:
      return std::unexpected(
          PlatformError::biometric("System authentication is turned off by your organization's policy."));
    case ConsentAvailability::DeviceBusy:
      return std::unexpected(
          PlatformError::biometric("System authentication is busy. Try again in a moment."));
    // Covers a missing device and a user who has not configured one.
    default:
      return std::unexpected(hello_not_set_up_error());
  }
  // Zero means no owner window has been set. The value is loaded once, so a concurrent change
  // cannot alter it between the test and the prompt.
  std::uintptr_t owner = owner_window_->load();
  if (owner == 0) owner = consent_->foreground_window();
  auto result = consent_->request_verification(owner, reason);
  if (!result) return std::unexpected(hello_winrt_error(result.error()));
  switch (*result) {
    case ConsentResult::Verified:
      return {};
    case ConsentResult::DeviceNotPresent:
    case ConsentResult::NotConfiguredForUser:
      return std::unexpected(hello_not_set_up_error());
    case ConsentResult::RetriesExhausted:
      return std::unexpected(PlatformError::biometric("Too many failed system authentication attempts."));
    case ConsentResult::Canceled:
      return std::unexpected(PlatformError::canceled());
    // A policy block or busy device reported only at this stage gets this general text.
    default:
      return std::unexpected(
          PlatformError::biometric("System authentication could not verify your identity."));
  }
}

}  // namespace tarnix::platform
