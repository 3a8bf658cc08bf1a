// A self-test run's main window is mapped off-screen, never shown or focused.
#include <gtest/gtest.h>

#include "desktop/app/setup.hpp"

namespace tarnix::desktop {
namespace {

TEST(SelfTestWindow, MappedOffScreenOnlyInTheSelfTestModes) {
  struct Case {
    SelfTestMode mode;
    bool visible;
    bool off_screen;
  };
  for (const auto& c : {Case{SelfTestMode::Normal, true, false}, Case{SelfTestMode::SelfTest, false, true},
                        Case{SelfTestMode::LaunchDraft, false, true}}) {
    const auto config = main_window_config(c.mode);
    EXPECT_EQ(config.label, "main");
    EXPECT_EQ(config.visible, c.visible);
    EXPECT_EQ(config.off_screen, c.off_screen);
  }
}

}  // namespace
}  // namespace tarnix::desktop
