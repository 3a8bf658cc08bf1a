#pragma once
// The notebook's text as the controller keeps it for the editor's start-ups.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/util/secure.hpp"

namespace tarnix::desktop {

// Plaintext in one block that zeroes itself when the last holder lets go of
// it. Never changed once made: holders share the block, so that an unlock
// hands its decrypted payload over as it is, and a start-up reads the text
// outside the main lock without copying it. Made from a text, it copies it;
// a text given as an rvalue is zeroed once copied, since its holder can no
// longer do so.
class NotebookText {
 public:
  NotebookText() = default;
  // Taken, not copied.
  explicit NotebookText(SecureBytes bytes) {
    if (!bytes.empty()) block_ = std::make_shared<const SecureBytes>(std::move(bytes));
  }
  NotebookText(std::string_view text) : NotebookText(copied(text)) {}
  NotebookText(const char* text) : NotebookText(std::string_view(text)) {}
  NotebookText(const std::string& text) : NotebookText(std::string_view(text)) {}
  NotebookText(std::string&& text) : NotebookText(std::string_view(text)) { wipe_and_release(text); }

  std::span<const std::uint8_t> bytes() const noexcept {
    return block_ ? std::span<const std::uint8_t>(*block_) : std::span<const std::uint8_t>();
  }
  std::string_view view() const noexcept {
    const auto b = bytes();
    return {reinterpret_cast<const char*>(b.data()), b.size()};
  }
  std::size_t size() const noexcept { return block_ ? block_->size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  // The room this holder keeps alive (shared with the other holders).
  std::size_t capacity() const noexcept { return block_ ? block_->capacity() : 0; }

  friend bool operator==(const NotebookText& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  static SecureBytes copied(std::string_view text) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    return SecureBytes(data, data + text.size());
  }

  std::shared_ptr<const SecureBytes> block_;
};

}  // namespace tarnix::desktop
