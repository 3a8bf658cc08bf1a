#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/util/secure.hpp"
#include "platform/base/errors.hpp"
#include "platform/base/services.hpp"

namespace tarnix::platform {

// The system clipboard as the clearing logic needs it. Every content placed on
// the clipboard, by anyone, gets a new change number.
class ClipboardBackend {
 public:
  virtual ~ClipboardBackend() = default;
  // Replaces the content with text marked for clipboard managers and history
  // to leave alone; returns the change number of the new content.
  virtual std::expected<std::uint64_t, PlatformError> put_sensitive_text(std::string_view text) = 0;
  // Empties the clipboard if its content is still the one with this change
  // number; failures are ignored. May return before the clear is done.
  virtual void clear_if_unchanged(std::uint64_t change) = 0;
  virtual std::optional<SecureString> read_text() = 0;
  virtual std::optional<ClipboardImage> read_image() = 0;
  virtual std::vector<std::filesystem::path> read_files() = 0;
};

}  // namespace tarnix::platform
