/*
 * Derives the start mode and the console choice from the arguments, the first by whole match, the
 * second by prefix.
 */
#include "desktop/app/self_test_mode.hpp"

namespace tarnix::desktop {

SelfTestMode read_self_test_mode(const std::vector<std::string>& args) {
  SelfTestMode mode = SelfTestMode::Normal;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--self-test") {
      mode = SelfTestMode::SelfTest;
    } else if (args[i] == "--self-test-launch-draft") {
      return SelfTestMode::LaunchDraft;
    }
  }
  return mode;
}

bool wants_console(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    // The prefix is 11 characters long, so "--self-test-launch-draft" matches as well.
    if (arg.size() >= 11 && arg.compare(0, 11, "--self-test") == 0) return true;
  }
  return false;
}

}  // namespace tarnix::desktop
