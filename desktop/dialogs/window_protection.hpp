#pragma once
// Keeps a window's content out of screen capture while secrets are typed
// into it. Requests may overlap, so protection is counted per window: it is
// switched on by the first protected request and off only when the last one
// has ended.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/util/guarded.hpp"

namespace tarnix::desktop {

class WindowProtection {
 public:
  virtual ~WindowProtection() = default;
  // Failures are the implementation's to ignore.
  virtual void set_capture_protection(std::string_view label, bool on) = 0;
};

// This system's windowing offers no capture exclusion: a no-op.
class NoCaptureProtection final : public WindowProtection {
 public:
  void set_capture_protection(std::string_view, bool) override {}
};

// The per-window count in front of a WindowProtection.
class ProtectionCounter {
 public:
  explicit ProtectionCounter(std::shared_ptr<WindowProtection> protection);
  void acquire(const std::string& label);
  void release(const std::string& label);
  int count(const std::string& label);

 private:
  std::shared_ptr<WindowProtection> protection_;
  Guarded<std::map<std::string, int, std::less<>>> counts_;
};

// Switches protection on at construction and off when it goes away (also
// when the waiting request is dropped midway).
class ProtectionHold {
 public:
  ProtectionHold() = default;
  ProtectionHold(std::shared_ptr<ProtectionCounter> counter, std::string label);
  ProtectionHold(ProtectionHold&&) noexcept = default;
  ProtectionHold& operator=(ProtectionHold&&) = delete;
  ~ProtectionHold();
  void release();

 private:
  std::shared_ptr<ProtectionCounter> counter_;
  std::string label_;
};

}  // namespace tarnix::desktop
