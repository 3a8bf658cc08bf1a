#pragma once
// The start mode read from the command line.

#include <cstdint>
#include <string>
#include <vector>

namespace tarnix::desktop {

enum class SelfTestMode : std::uint8_t { Normal = 0, SelfTest = 1, LaunchDraft = 2 };

// Scans the arguments after the program path: exactly "--self-test" selects the
// self-test and the scan goes on; exactly "--self-test-launch-draft" selects the
// launch-draft self-test and ends the scan.
SelfTestMode read_self_test_mode(const std::vector<std::string>& args);

// Whether any argument (the program path included) begins with "--self-test";
// such a run wants its report on the console.
bool wants_console(const std::vector<std::string>& args);

}  // namespace tarnix::desktop
