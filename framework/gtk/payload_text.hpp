#pragma once
// The text of a large event payload while it waits for its page. emit_to from
// a view must copy the caller's text before it returns, often on the main loop
// (a caller that hands its string over is stored as it is, no copy); memory
// the process never wrote to costs a page fault per page on the first write,
// which for tens of megabytes is a long stop. A large text's memory is
// therefore kept when its payload is gone and used again by the next large
// copy (a few seconds at most), which then writes to pages already there. A
// small text is an ordinary string. Move-only; any thread (the kept memory is
// given back from the main loop).

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnix::framework::gtk {

class PayloadText {
 public:
  PayloadText() = default;
  // Takes an ordinary string as it is.
  PayloadText(std::string text) : small_(std::move(text)) {}  // NOLINT(google-explicit-constructor)
  static PayloadText copy_of(std::string_view text);

  PayloadText(PayloadText&& other) noexcept;
  PayloadText& operator=(PayloadText&& other) noexcept;
  PayloadText(const PayloadText&) = delete;
  PayloadText& operator=(const PayloadText&) = delete;
  ~PayloadText();

  const char* data() const noexcept { return mapping_ ? mapping_ : small_.data(); }
  std::size_t size() const noexcept { return mapping_ ? size_ : small_.size(); }
  std::string_view view() const noexcept { return {data(), size()}; }
  friend bool operator==(const PayloadText& a, std::string_view b) noexcept { return a.view() == b; }

  // From this size on a copy goes into memory of its own, kept for reuse.
  static constexpr std::size_t kKeptFrom = 1024 * 1024;
  // The largest memory kept while no payload uses it.
  static constexpr std::size_t kKeptAtMost = 64 * 1024 * 1024;

 private:
  void release() noexcept;
  std::string small_;
  char* mapping_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

}  // namespace tarnix::framework::gtk
