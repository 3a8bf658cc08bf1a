/*
 * Builds small device folders under the temp directory and checks the choice between CPU and GPU
 * drawing for each pairing of folder and software GL setting.
 */
#include "framework/gtk/page_rendering.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace tarnix::framework::gtk {
namespace {

TEST(PageRendering, CpuDrawingOnlyWithoutAGpuOrWhenGlRunsInSoftware) {
  // The process id keeps test processes that run at the same time out of each other's folders.
  const auto root = std::filesystem::temp_directory_path() / ("page-rendering-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  const auto gpu = root / "gpu";
  const auto display_only = root / "display-only";
  const auto empty = root / "empty";
  for (const auto& dir : {gpu, display_only, empty}) std::filesystem::create_directories(dir);
  std::ofstream(gpu / "card0").put('x');
  // This file is the only difference between gpu and display_only, so the rows for the two show
  // that the render node decides, not the card.
  std::ofstream(gpu / "renderD128").put('x');
  std::ofstream(display_only / "card0").put('x');

  struct Case {
    const char* name;
    std::filesystem::path dri;
    const char* software;
    bool cpu;
  };
  // With a render node present only "1" turns to the CPU; "0" and "" give the same answer as null.
  const Case cases[] = {
      {"a render node", gpu, nullptr, false},
      {"a render node, software GL asked for", gpu, "1", true},
      {"a render node, software GL turned off", gpu, "0", false},
      {"a render node, software GL set empty", gpu, "", false},
      {"a display card only", display_only, nullptr, true},
      {"an empty folder", empty, nullptr, true},
      {"no folder", root / "missing", nullptr, true},
  };
  for (const auto& c : cases) EXPECT_EQ(prefers_cpu_rendering(c.dri, c.software), c.cpu) << c.name;
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tarnix::framework::gtk
