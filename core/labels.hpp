// Fixed label texts of the file formats: HKDF salts and infos, additional
// authenticated data and other purpose labels. They are part of the stored
// formats: once files exist, a changed byte here makes them unreadable. Each
// length is pinned below and by a golden test.
//
// Labels bound to a vault are the fixed prefix followed by the vault id as
// 36-character hyphenated lower-case UUID text (see vault_labels.hpp).
#pragma once

#include <cstddef>
#include <string_view>

namespace tarnix::labels {

inline constexpr std::size_t kVaultIdTextLength = 36;

// Vault document.
inline constexpr std::string_view kPayloadPrefix = "tarnixleaf-payload-v1:";                 // + id = 58
inline constexpr std::string_view kRecoveryPrefix = "tarnixleaf-recovery-v1:";               // + id = 59
inline constexpr std::string_view kRecoveryBackupPrefix = "tarnixleaf-recovery-backup-v1:";  // + id = 66
inline constexpr std::string_view kRecoverySaltPrefix = "tarnixleaf-rk-salt:";               // + id = 55
inline constexpr std::string_view kRecoveryInfoPrefix = "tarnixleaf-recovery-key-v1:";       // + id = 63
inline constexpr std::string_view kFingerprintPrefix = "tarnixleaf-fingerprint-v1:";         // + id = 62

// Unlock configuration.
inline constexpr std::string_view kPinSlotMainPrefix = "tarnixleaf-pin-main-v1:";            // + id = 59
inline constexpr std::string_view kPinSlotDecoyPrefix = "tarnixleaf-pin-decoy-v1:";          // + id = 60
inline constexpr std::string_view kDecoyAdminSalt = "tarnixleaf-decoy-admin-salt-v1";        // 30, fixed
inline constexpr std::string_view kDecoyAdminInfoPrefix = "tarnixleaf-decoy-admin-key-v1:";  // + main id = 66
// + main id + kDecoyWrapSeparator + decoy id = 104
inline constexpr std::string_view kDecoyWrapPrefix = "tarnixleaf-decoy-admin-wrap-v1:";
inline constexpr std::string_view kDecoyWrapSeparator = ":";
inline constexpr std::string_view kDummyPinSalt = "tarnixleaf-dummy";  // 16, fixed

// Local unlock: the versioned label in front of the vault id in the text that a
// vault's key credential signs; that text is also the HKDF info and the AES-GCM
// additional data of the local-unlock blob.
inline constexpr std::string_view kLocalUnlockSignLabel = "tarnixleaf/local-unlock/v1/signing:";  // 35, + id

static_assert(kPayloadPrefix.size() + kVaultIdTextLength == 58);
static_assert(kRecoveryPrefix.size() + kVaultIdTextLength == 59);
static_assert(kRecoveryBackupPrefix.size() + kVaultIdTextLength == 66);
static_assert(kRecoverySaltPrefix.size() + kVaultIdTextLength == 55);
static_assert(kRecoveryInfoPrefix.size() + kVaultIdTextLength == 63);
static_assert(kFingerprintPrefix.size() + kVaultIdTextLength == 62);
static_assert(kPinSlotMainPrefix.size() + kVaultIdTextLength == 59);
static_assert(kPinSlotDecoyPrefix.size() + kVaultIdTextLength == 60);
static_assert(kDecoyAdminSalt.size() == 30);
static_assert(kDecoyAdminInfoPrefix.size() + kVaultIdTextLength == 66);
static_assert(kDecoyWrapPrefix.size() + kDecoyWrapSeparator.size() + 2 * kVaultIdTextLength == 104);
static_assert(kDummyPinSalt.size() == 16);
static_assert(kLocalUnlockSignLabel.size() == 35);

// Pairing documents sealed under a pairing PIN: this label, then the mode word
// ("full" or "sync"), is the AES-GCM additional data (26 bytes in all).
inline constexpr std::string_view kPairingAadLabel = "tarnixleaf/pairing/v2/";  // 22

// Notify relay: HKDF salt, HKDF info prefix (+ vault id) and the room-id
// HMAC prefix (+ vault id).
inline constexpr std::string_view kNotifySaltLabel = "tarnixleaf-notify-salt-v1";  // 25
inline constexpr std::string_view kNotifyKeyLabel = "tarnixleaf-notify-key-v1:";   // 25, + id
inline constexpr std::string_view kRelayRoomLabel = "room:";                       // 5, + id

static_assert(kPairingAadLabel.size() == 22);
static_assert(kNotifySaltLabel.size() == 25);
static_assert(kNotifyKeyLabel.size() == 25);
static_assert(kRelayRoomLabel.size() == 5);
// Sync objects. The additional data of a sealed sync object is the AAD label,
// the vault id, "/", the kind label, "/" and the object id; the kind labels
// also key the object ids and name the cache files.
inline constexpr std::string_view kSyncAadLabel = "tarnixleaf-sync-v1:";   // 19
inline constexpr std::string_view kSyncChangeLabel = "change";              // 6
inline constexpr std::string_view kSyncAttachmentLabel = "attachment";      // 10
inline constexpr std::string_view kSyncSeedLabel = "seed-note";             // 9

static_assert(kSyncAadLabel.size() == 19);
static_assert(kSyncChangeLabel.size() == 6);
static_assert(kSyncAttachmentLabel.size() == 10);
static_assert(kSyncSeedLabel.size() == 9);

// Media objects. The media key is HKDF-SHA-256 with this label followed by
// the vault id as info (56 bytes); the metadata tag ends the additional data
// of a media file's sealed metadata block (prefix + tag = 32 bytes).
inline constexpr std::string_view kMediaKeyLabel = "tarnixleaf-media-v1:";  // 20, + id = 56
inline constexpr std::string_view kMediaMetaTag = "meta";                   // 4

static_assert(kMediaKeyLabel.size() == 20);
static_assert(kMediaKeyLabel.size() + kVaultIdTextLength == 56);
static_assert(kMediaMetaTag.size() == 4);

}  // namespace tarnix::labels
