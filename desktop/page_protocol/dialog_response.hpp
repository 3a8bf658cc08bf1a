#pragma once
// The page's answer to a dialog, tagged by "kind" in its JSON form. Typed
// entries (PINs, recovery phrases, the bucket secret) are held as secure
// text: zeroed on release, never shown by the diagnostic form.

#include <string>
#include <variant>

#include "core/s3/settings_records.hpp"
#include "core/util/secure.hpp"
#include "core/vault/unlock_config.hpp"

namespace tarnix::desktop {

struct DialogCancelled {};
struct DialogConfirmed {
  bool confirmed = false;
};
struct DialogChoice {
  std::string action;
};
struct DialogText {
  SecureString value;  // often a PIN or a recovery phrase
};
struct DialogBiometricConfig {
  BiometricTarget target = BiometricTarget::None;
  bool allow_password_fallback = false;
};
struct DialogS3Configured {
  S3SyncConfig config;
  SecureString typed_secret;  // the secret access key typed in the form, possibly empty
};

using DialogResponse = std::variant<DialogCancelled, DialogConfirmed, DialogChoice, DialogText,
                                    DialogBiometricConfig, DialogS3Configured>;

}  // namespace tarnix::desktop
