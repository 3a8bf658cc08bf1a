#pragma once
// Small helpers the controller and the vault, sync and media flows share
// around the records: difference tests, error texts and the holders of
// sensitive bytes that are zeroed on release.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/note.hpp"
#include "core/records/notebook_state.hpp"
#include "core/util/secure.hpp"
#include "core/vault/core_error.hpp"
#include "core/vault/notebook_vault.hpp"
#include "core/vault/vault_key.hpp"
#include "platform/base/errors.hpp"

namespace tarnix::desktop {

// True when notes (pairwise, in order), sort or sync cursor differ. Nothing is
// normalised first; the cursor's "applied" set compares as a set.
bool notebook_states_differ(const NotebookState& a, const NotebookState& b);
// True when `previous` is absent (even against an empty list) or the lists differ.
bool note_lists_differ(const std::optional<std::vector<Note>>& previous, const std::vector<Note>& current);

// The error's user message.
std::string core_error_into_string(CoreError&& error);
std::string core_error_to_string(const CoreError& error);

inline constexpr std::string_view kExportFailedPrefix = "Export failed: ";
// "Export failed: " followed by the platform error's message.
std::string format_export_failed(platform::PlatformError&& error);

// The decrypted bytes of a video range with the buffer they were read into.
// Releasing it zeroes the whole allocation of `plain` (unused capacity
// included); `spare` holds no plaintext and is freed without zeroing.
struct DecryptedVideoRange {
  SecureBytes plain;
  std::vector<std::uint8_t> spare;
};

// The recovery session's copy of the vault document and the key it is expected
// to open to. Releasing it zeroes the key (the key's own release rule).
struct RecoverySessionCopy {
  NotebookVault document;
  std::optional<VaultKey> expected_key;
};

}  // namespace tarnix::desktop
