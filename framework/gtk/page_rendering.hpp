#pragma once
// How WebKit draws the pages. Its GPU path is the fast one on a machine with
// a GPU; without one (a virtual machine, a remote or headless display) the
// same path runs on a software GL driver and draws each frame several times
// slower than WebKit's own CPU drawing.

#include <filesystem>
#include <string_view>

namespace tarnix::framework::gtk {

// The variable WebKit reads for CPU drawing.
inline constexpr const char* kCpuRenderingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// True when pages are better drawn on the CPU: no GPU render node under
// `dri_dir`, or GL asked to run in software (`libgl_always_software`, the
// value of LIBGL_ALWAYS_SOFTWARE, null when unset).
bool prefers_cpu_rendering(const std::filesystem::path& dri_dir, const char* libgl_always_software);

// Chooses CPU drawing for the web processes when `prefers_cpu_rendering` says
// so for this machine, unless the variable is set already (a person's own
// choice stands). Call before the first web view exists.
void choose_page_rendering();

}  // namespace tarnix::framework::gtk
