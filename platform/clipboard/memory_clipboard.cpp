/*
 * A mutex-guarded, in-process clipboard whose whole content is one value plus a change number.
 * Each placement swaps in a fresh value, so text, image and files from different copies never mix.
 * The number returned by a sensitive put is the ticket for a later conditional clear, which does
 * nothing once another change has happened.
 */
#include "platform/clipboard/memory_clipboard.hpp"

namespace tarnix::platform {

void MemoryClipboard::replace(Content content) {
  std::lock_guard lock(mutex_);
  content_ = std::move(content);
  ++change_;
}

std::expected<std::uint64_t, PlatformError> MemoryClipboard::put_sensitive_text(std::string_view text) {
  std::lock_guard lock(mutex_);
  // The stored error is used up by one call. That call leaves both content and change number
  // alone, so earlier tickets stay valid.
  if (next_error_) {
    auto error = std::move(*next_error_);
    next_error_.reset();
    return std::unexpected(std::move(error));
  }
  content_ = Content{SecureString(text), true, std::nullopt, {}};
  return ++change_;
}

void MemoryClipboard::clear_if_unchanged(std::uint64_t change) {
  std::lock_guard lock(mutex_);
  // If a put returned 5 and a later placement made it 6, clearing with 5 keeps the newer content.
  // A clear also advances the number, so repeating it with the same ticket is not counted twice.
  if (change != change_) return;
  content_ = Content{};
  ++change_;
  ++clears_;
}

std::optional<SecureString> MemoryClipboard::read_text() {
  std::lock_guard lock(mutex_);
  return content_.text;
}

std::optional<ClipboardImage> MemoryClipboard::read_image() {
  std::lock_guard lock(mutex_);
  return content_.image;
}

std::vector<std::filesystem::path> MemoryClipboard::read_files() {
  std::lock_guard lock(mutex_);
  return content_.files;
}

void MemoryClipboard::place_text(std::string_view text) {
  replace(Content{SecureString(text), false, {}, {}});
}

void MemoryClipboard::place_image(ClipboardImage image) {
  replace(Content{{}, false, std::move(image), {}});
}

void MemoryClipboard::place_files(std::vector<std::filesystem::path> files) {
  replace(Content{{}, false, {}, std::move(files)});
}

void MemoryClipboard::fail_next_put(PlatformError error) {
  std::lock_guard lock(mutex_);
  next_error_ = std::move(error);
}

std::uint64_t MemoryClipboard::change_number() {
  std::lock_guard lock(mutex_);
  return change_;
}

bool MemoryClipboard::is_empty() {
  std::lock_guard lock(mutex_);
  return !content_.text && !content_.image && content_.files.empty();
}

bool MemoryClipboard::holds_sensitive_text() {
  std::lock_guard lock(mutex_);
  return content_.text && content_.sensitive;
}

int MemoryClipboard::clears() {
  std::lock_guard lock(mutex_);
  return clears_;
}

}  // namespace tarnix::platform
