#pragma once
// The questions the native side asks through the main window's page, one
// type per dialog kind, and their JSON form: {"kind": ..., members in order},
// every member written (absent values as null). The native side writes these
// and never reads them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/s3/settings_records.hpp"
#include "desktop/page_protocol/settings_view.hpp"

namespace tarnix::desktop {

struct SetupVaultDialog {
  bool has_legacy_notes = false;
};
struct LoginDialog {
  bool biometric_available = false;
  bool is_macos = false;
};
struct SetupMainPinDialog {
  bool is_legacy_upgrade = false;
};
struct SetupDecoyVaultDialog {};
struct SetupBiometricTargetDialog {
  bool has_decoy = false;
  bool is_macos = false;
};
struct RecoveryEntryDialog {
  std::string title;
  std::string subtitle;
  std::string action_title;
  bool verify_only = false;
};
struct SyncSettingsOverviewDialog {
  bool is_s3 = false;
  std::string bucket;
  std::string prefix;
  std::string endpoint;
  std::optional<std::string> status_message;
  std::optional<UsageNotice> usage;
  std::optional<InstantSyncView> instant_sync;
};
struct ConfirmDisconnectSyncDialog {
  bool is_macos = false;
};
struct JoinSyncChoiceDialog {};
struct ConfigureS3Dialog {
  std::optional<S3SyncConfig> initial_config;
  bool has_saved_secret = false;
};
struct ChooseVaultIdDialog {
  std::vector<std::string> vault_ids;
};
struct ImportPairingQrDialog {
  bool camera_available = false;
};
struct EnterPairingPinDialog {
  std::optional<std::string> error_message;
};
struct ConfirmReplaceVaultDialog {
  bool restoring_previous = false;
  std::string open_fingerprint;
  std::string incoming_fingerprint;
  bool has_previous_vault = false;
  bool keeps_sync = false;
  bool had_sync = false;
};
struct SyncDetachedNoticeDialog {};
struct NoticeDialog {
  std::string title;
  std::string message;
  bool is_error = false;
};

using DialogRequest =
    std::variant<SetupVaultDialog, LoginDialog, SetupMainPinDialog, SetupDecoyVaultDialog,
                 SetupBiometricTargetDialog, RecoveryEntryDialog, SyncSettingsOverviewDialog,
                 ConfirmDisconnectSyncDialog, JoinSyncChoiceDialog, ConfigureS3Dialog, ChooseVaultIdDialog,
                 ImportPairingQrDialog, EnterPairingPinDialog, ConfirmReplaceVaultDialog,
                 SyncDetachedNoticeDialog, NoticeDialog>;

// The payload of the event "tarnix://dialog".
struct DialogEnvelope {
  std::uint64_t id = 0;
  DialogRequest request;
};

// The "kind" text, e.g. "setupVault".
std::string_view dialog_request_kind(const DialogRequest& request);

// True for the kinds that keep the main window out of screen capture while
// they wait (PIN, recovery and bucket-secret entry).
bool dialog_request_is_protected(const DialogRequest& request);

void write_dialog_request_json(const DialogRequest& request, std::string& out);
// {"id": ..., "request": {...}}
void write_dialog_envelope_json(const DialogEnvelope& envelope, std::string& out);

}  // namespace tarnix::desktop
