#pragma once
// Drives the stand-in polkit authority that scripts/with-test-session starts
// on its private system bus (python3-dbusmock's polkitd template) through the
// mock's own D-Bus interface. The authority refuses every action until told
// otherwise; the destructor puts it back in that state.
#include <gio/gio.h>

#include <string>
#include <vector>

namespace tarnix::testing {

class PolkitMock {
 public:
  // Whether the session has the stand-in authority on its system bus.
  static bool present();

  PolkitMock();
  ~PolkitMock();
  PolkitMock(const PolkitMock&) = delete;
  PolkitMock& operator=(const PolkitMock&) = delete;

  void set_allowed(const std::vector<std::string>& actions);
  void allow_unknown(bool allow);
  // Checks of these actions get no answer until release_hanging_calls().
  void hang_on(const std::vector<std::string>& actions);
  bool has_hanging_calls();
  // Sends the withheld answers (each as computed when its check came in).
  void release_hanging_calls();
  // Lets the authority accept CancelCheckAuthorization and record its calls.
  void record_cancels();
  // The cancellation ids of the CancelCheckAuthorization calls received.
  std::vector<std::string> cancelled_ids();

 private:
  GVariant* call(const char* method, GVariant* parameters);
  GDBusConnection* connection_ = nullptr;
};

}  // namespace tarnix::testing
