#pragma once
// The payloads of the events sent to the main window: "tarnix://sync-progress",
// "tarnix://rpc" and "tarnix://dialog-notice".

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace tarnix::desktop {

struct SyncProgressEvent {
  bool has_sync = false;       // "hasSync"
  bool syncing = false;        // "syncing"
  bool block_editing = false;  // "blockEditing"
};

// A call of an editor method; "id" 0 for calls that expect no reply.
struct EditorRpcRequest {
  std::uint64_t id = 0;  // "id"
  std::string method;    // "method"
  json::Value args;      // "args": written with object members in name order
};

struct DialogNoticeEvent {
  std::string kind;     // "kind"
  std::string message;  // "message"
};

// Editor methods.
inline constexpr std::string_view kRpcBeginPull = "beginPull";
inline constexpr std::string_view kRpcCanReload = "canReload";
inline constexpr std::string_view kRpcDraftNote = "draftNote";
inline constexpr std::string_view kRpcPendingEdits = "pendingEdits";
inline constexpr std::string_view kRpcMigrateLegacy = "migrateLegacy";
inline constexpr std::string_view kRpcApplySyncedNotes = "applySyncedNotes";
inline constexpr std::string_view kRpcApplyBackgroundSyncedNotes = "applyBackgroundSyncedNotes";
inline constexpr std::string_view kRpcSetClosing = "setClosing";

// Notice kinds and their fixed messages.
inline constexpr std::string_view kNoticeUnlockRequired = "unlock_required";
inline constexpr std::string_view kNoticeUnlockRequiredMessage =
    "Vault unlock requires recovery phrase or PIN.";
inline constexpr std::string_view kNoticeFolderSyncRemoved = "folder_sync_removed";
inline constexpr std::string_view kNoticeFolderSyncRemovedMessage =
    "Folder Sync has been removed. Your notes are safe on this device.";
inline constexpr std::string_view kNoticeImportError = "import_error";
inline constexpr std::string_view kNoticeExportError = "export_error";

// Each appends the compact JSON text, members in the order above.
void sync_progress_to_text(const SyncProgressEvent& event, std::string& out);
void rpc_request_to_text(const EditorRpcRequest& request, std::string& out);
void dialog_notice_to_text(const DialogNoticeEvent& event, std::string& out);

// The notice sent when the close flow starts (true) or is called off (false).
EditorRpcRequest set_closing_request(bool closing);

}  // namespace tarnix::desktop
