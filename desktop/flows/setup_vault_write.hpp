#pragma once
// Writing the main vault of a device that has none, for the set-up choices
// that take an existing vault (a file, a bucket, a pairing). The file is
// created without ever replacing one already there, under the vault-write
// lock, then read back and opened with the key the flow will use.
#include <expected>
#include <string>
#include <string_view>

#include "core/util/secure.hpp"
#include "core/vault/notebook_vault.hpp"
#include "core/vault/vault_key.hpp"

namespace tarnix::desktop {

class Controller;

struct SetupWriteTexts {
  std::string_view encode_failure;  // put before the encoding error's text
  std::string_view write_failure;   // put before the file error's text
};

struct WrittenMainVault {
  NotebookVault document;  // as read back
  SecureBytes payload;     // opened and checked; zeroed when dropped
};

inline constexpr std::string_view kCouldNotVerifySavedVault = "Could not verify saved vault: ";

std::expected<WrittenMainVault, std::string> write_setup_main_vault(Controller& controller,
                                                                    const NotebookVault& document,
                                                                    const VaultKey& key,
                                                                    SetupWriteTexts texts);

}  // namespace tarnix::desktop
