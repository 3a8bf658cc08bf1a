#pragma once
#include <atomic>
#include <memory>

namespace tarnix::platform {

// A flag shared between the scheduler and the holder of a scheduled job; setting
// it cancels the job if the job has not been taken up yet.
using CancelToken = std::shared_ptr<std::atomic<bool>>;

inline CancelToken create_cancel_token() {
  return std::make_shared<std::atomic<bool>>(false);
}

inline bool is_cancel_token_set(const CancelToken& token) {
  return token != nullptr && token->load(std::memory_order_acquire);
}

// Sets the flag; returns whether it was already set.
inline bool set_cancel_token(const CancelToken& token) {
  return token != nullptr && token->exchange(true, std::memory_order_acq_rel);
}

}  // namespace tarnix::platform
