#pragma once
#include <condition_variable>
#include <mutex>

#include "platform/clipboard/clipboard_backend.hpp"

namespace tarnix::platform {

// An in-memory clipboard for tests. The test plays the other applications with
// the place_* operations and looks at what is there with the inspection ones.
class MemoryClipboard final : public ClipboardBackend {
 public:
  std::expected<std::uint64_t, PlatformError> put_sensitive_text(std::string_view text) override;
  void clear_if_unchanged(std::uint64_t change) override;
  std::optional<SecureString> read_text() override;
  std::optional<ClipboardImage> read_image() override;
  std::vector<std::filesystem::path> read_files() override;

  // Another application's copy.
  void place_text(std::string_view text);
  void place_image(ClipboardImage image);
  void place_files(std::vector<std::filesystem::path> files);
  // The next put_sensitive_text fails with this error.
  void fail_next_put(PlatformError error);

  std::uint64_t change_number();
  bool is_empty();
  bool holds_sensitive_text();
  // How many times a clear emptied the clipboard.
  int clears();

 private:
  struct Content {
    std::optional<SecureString> text;
    bool sensitive = false;
    std::optional<ClipboardImage> image;
    std::vector<std::filesystem::path> files;
  };
  void replace(Content content);

  std::mutex mutex_;
  Content content_;
  std::uint64_t change_ = 0;
  int clears_ = 0;
  std::optional<PlatformError> next_error_;
};

}  // namespace tarnix::platform
