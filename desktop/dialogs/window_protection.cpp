#include "desktop/dialogs/window_protection.hpp"

namespace tarnix::desktop {

ProtectionCounter::ProtectionCounter(std::shared_ptr<WindowProtection> protection)
    : protection_(std::move(protection)) {}

// The switch happens under the count's lock so that an on and an off of two
// overlapping requests cannot reach the window in the wrong order.
void ProtectionCounter::acquire(const std::string& label) {
  auto counts = counts_.lock();
  if ((*counts)[label]++ == 0 && protection_) protection_->set_capture_protection(label, true);
}

void ProtectionCounter::release(const std::string& label) {
  auto counts = counts_.lock();
  auto it = counts->find(label);
  if (it == counts->end() || it->second == 0) return;
  if (--it->second == 0) {
    counts->erase(it);
    if (protection_) protection_->set_capture_protection(label, false);
  }
}

int ProtectionCounter::count(const std::string& label) {
  auto counts = counts_.lock();
  auto it = counts->find(label);
  return it == counts->end() ? 0 : it->second;
}

ProtectionHold::ProtectionHold(std::shared_ptr<ProtectionCounter> counter, std::string label)
    : counter_(std::move(counter)), label_(std::move(label)) {
  if (counter_) counter_->acquire(label_);
}

ProtectionHold::~ProtectionHold() {
  release();
}

void ProtectionHold::release() {
  if (!counter_) return;
  counter_->release(label_);
  counter_.reset();
}

}  // namespace tarnix::desktop
