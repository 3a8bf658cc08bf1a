#include "desktop/page_protocol/sanitized_ahead.hpp"

#include <stdexcept>
#include <system_error>

#include "core/util/large_buffer.hpp"
#include "core/util/secure.hpp"

namespace tarnix::desktop {

SanitizedAhead::SanitizedAhead(Sanitize sanitize, std::vector<std::string_view> bodies)
    : sanitize_(std::move(sanitize)), bodies_(std::move(bodies)), ready_(bodies_.size(), false) {
  try {
    for (std::size_t t = 0; t < kThreads; ++t) threads_.emplace_back([this, t] { run(t); });
  } catch (...) {
    stop();
    throw;
  }
}

SanitizedAhead::~SanitizedAhead() {
  stop();
  for (std::string& slot : slots_) secure_zero(slot.data(), slot.capacity());
}

void SanitizedAhead::stop() noexcept {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

// Thread t sanitizes bodies t, t + kThreads, ...; body i goes to slot
// i % kSlots once the writer is done with the body that had it before.
void SanitizedAhead::run(std::size_t first) noexcept {
  for (std::size_t i = first; i < bodies_.size(); i += kThreads) {
    {
      std::unique_lock lock(mutex_);
      // Taken bodies before the last one taken are written.
      changed_.wait(lock, [&] { return stop_ || i + 1 < taken_ + kSlots; });
      if (stop_ || (failure_ && failed_at_ < i)) return;  // bodies before a failed one are still needed
    }
    std::string& slot = slots_[i % kSlots];
    try {
      const std::string_view html = bodies_[i];
      if (slot.capacity() < html.size()) {
        wipe_and_release(slot);
        reserve_large(slot, html.size() + html.size() / 16);
      }
      sanitize_(html, slot);
    } catch (...) {
      const std::lock_guard lock(mutex_);
      if (!failure_ || i < failed_at_) {
        failure_ = std::current_exception();
        failed_at_ = i;
      }
      changed_.notify_all();
      return;
    }
    {
      const std::lock_guard lock(mutex_);
      ready_[i] = true;
    }
    changed_.notify_all();
  }
}

const std::string& SanitizedAhead::next() {
  std::unique_lock lock(mutex_);
  if (taken_ == bodies_.size()) throw std::out_of_range("no body left to sanitize");
  const std::size_t i = taken_++;
  changed_.notify_all();  // the body before this one is written: its slot is free
  changed_.wait(lock, [&] { return ready_[i] || (failure_ && failed_at_ <= i); });
  if (!ready_[i]) std::rethrow_exception(failure_);
  return slots_[i % kSlots];
}

}  // namespace tarnix::desktop
