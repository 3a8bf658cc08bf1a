/*
 * Writes dialog requests as JSON for the page. write_dialog_envelope_json puts the id beside the
 * request, and write_dialog_request_json writes "kind" first and then lets MemberWriter add the
 * members of the type the variant holds. Nested objects come from separate functions that write to
 * the same string, so the outer writer is told before and after each of them.
 */
#include "desktop/page_protocol/dialog_request.hpp"

#include <array>
#include <type_traits>

#include "core/json/writer.hpp"

namespace tarnix::desktop {
namespace {

// The order must be that of the alternatives in DialogRequest, because the variant's index picks
// the text. The array takes its size from the variant, so a surplus text does not compile, but a
// missing one leaves an empty text at the end and two swapped ones go unnoticed.
constexpr std::array<std::string_view, std::variant_size_v<DialogRequest>> kKinds = {
    "setupVault",           "login",
    "setupMainPin",         "setupDecoyVault",
    "setupBiometricTarget", "recoveryEntry",
    "syncSettingsOverview", "confirmDisconnectSync",
    "joinSyncChoice",       "configureS3",
    "chooseVaultId",        "importPairingQr",
    "enterPairingPin",      "confirmReplaceVault",
    "syncDetachedNotice",   "notice"};

// Expects the key to be written already. An absent text becomes null, while an empty one stays an
// empty string, so the two remain distinct.
void optional_text(json::TextWriter& w, const std::optional<std::string>& text) {
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

// The write function works on out directly and w does not see what it adds, hence the two calls
// around it. The null case goes through w itself and needs neither.
template <class T, class Write>
void optional_nested(json::TextWriter& w, std::string& out, const std::optional<T>& value, Write write) {
  if (!value) {
    w.null();
    return;
  }
  w.before_nested();
  write(*value, out);
  w.after_nested();
}

// Writes the members after "kind" of each request type.
struct MemberWriter {
  // Both must refer to the same text: plain members go through w, nested objects are written
  // straight to out.
  json::TextWriter& w;
  std::string& out;

  void operator()(const SetupVaultDialog& d) { w.key("hasLegacyNotes").boolean(d.has_legacy_notes); }
  void operator()(const LoginDialog& d) {
    w.key("biometricAvailable").boolean(d.biometric_available);
    w.key("isMacos").boolean(d.is_macos);
  }
  void operator()(const SetupMainPinDialog& d) { w.key("isLegacyUpgrade").boolean(d.is_legacy_upgrade); }
  // Adds nothing, but must exist: std::visit needs a matching call for every alternative of the
  // variant.
  void operator()(const SetupDecoyVaultDialog&) {}
  void operator()(const SetupBiometricTargetDialog& d) {
    w.key("hasDecoy").boolean(d.has_decoy);
    w.key("isMacos").boolean(d.is_macos);
  }
  void operator()(const RecoveryEntryDialog& d) {
    w.key("title").string(d.title);
    w.key("subtitle").string(d.subtitle);
    w.key("actionTitle").string(d.action_title);
    w.key("verifyOnly").boolean(d.verify_only);
  }
  void operator()(const SyncSettingsOverviewDialog& d) {
    w.key("isS3").boolean(d.is_s3);
    w.key("bucket").string(d.bucket);
    w.key("prefix").string(d.prefix);
    w.key("endpoint").string(d.endpoint);
    w.key("statusMessage");
    optional_text(w, d.status_message);
    w.key("usage");
    optional_nested(w, out, d.usage, &write_usage_notice_json);
    w.key("instantSync");
    optional_nested(w, out, d.instant_sync, &write_instant_sync_view_json);
  }
  void operator()(const ConfirmDisconnectSyncDialog& d) { w.key("isMacos").boolean(d.is_macos); }
  void operator()(const JoinSyncChoiceDialog&) {}
  void operator()(const ConfigureS3Dialog& d) {
    w.key("initialConfig");
    optional_nested(w, out, d.initial_config, &write_s3_sync_config_json);
    w.key("hasSavedSecret").boolean(d.has_saved_secret);
  }
  void operator()(const ChooseVaultIdDialog& d) {
    w.key("vaultIds").begin_array();
    // An empty list still gives the member, as an empty array.
    for (const std::string& id : d.vault_ids) w.string(id);
    w.end_array();
  }
  void operator()(const ImportPairingQrDialog& d) { w.key("cameraAvailable").boolean(d.camera_available); }
  void operator()(const EnterPairingPinDialog& d) {
    w.key("errorMessage");
    optional_text(w, d.error_message);
  }
  void operator()(const ConfirmReplaceVaultDialog& d) {
    w.key("restoringPrevious").boolean(d.restoring_previous);
    w.key("openFingerprint").string(d.open_fingerprint);
    w.key("incomingFingerprint").string(d.incoming_fingerprint);
    w.key("hasPreviousVault").boolean(d.has_previous_vault);
    w.key("keepsSync").boolean(d.keeps_sync);
    w.key("hadSync").boolean(d.had_sync);
  }
  void operator()(const SyncDetachedNoticeDialog&) {}
  void operator()(const NoticeDialog& d) {
    w.key("title").string(d.title);
    w.key("message").string(d.message);
    w.key("isError").boolean(d.is_error);
  }
};

}  // namespace

std::string_view dialog_request_kind(const DialogRequest& request) {
  // at() checks the index, so a variant left without a value by an exception throws here instead
  // of reading outside the table.
  return kKinds.at(request.index());
}

// Decided by type alone, never by content. A new dialog counts as unprotected until its type is
// added to this list: LoginDialog gives true, NoticeDialog false.
bool dialog_request_is_protected(const DialogRequest& request) {
  return std::visit(
      [](const auto& d) {
        using T = std::decay_t<decltype(d)>;
        return std::is_same_v<T, LoginDialog> || std::is_same_v<T, SetupMainPinDialog> ||
               std::is_same_v<T, SetupDecoyVaultDialog> || std::is_same_v<T, RecoveryEntryDialog> ||
               std::is_same_v<T, ConfigureS3Dialog> || std::is_same_v<T, EnterPairingPinDialog>;
      },
      request);
}

void write_dialog_request_json(const DialogRequest& request, std::string& out) {
  json::TextWriter w(out);
  w.begin_object();
  w.key("kind").string(dialog_request_kind(request));
  // A request without members of its own, such as JoinSyncChoiceDialog, leaves an object holding
  // only "kind".
  std::visit(MemberWriter{w, out}, request);
  w.end_object();
}

void write_dialog_envelope_json(const DialogEnvelope& envelope, std::string& out) {
  json::TextWriter w(out);
  w.begin_object();
  w.key("id").u64(envelope.id);
  w.key("request").before_nested();
  // This call sets up its own writer on out, so the envelope's writer must not be used again until
  // after_nested.
  write_dialog_request_json(envelope.request, out);
  w.after_nested();
  w.end_object();
}

}  // namespace tarnix::desktop
