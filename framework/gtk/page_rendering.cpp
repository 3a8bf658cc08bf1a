/*
 * Sets WebKit's CPU drawing variable in the process environment when GL is told to run in software
 * or no GPU render node is found, leaving a value already there alone.
 */
#include "framework/gtk/page_rendering.hpp"

#include <glib.h>

#include <system_error>

namespace tarnix::framework::gtk {

namespace {

bool has_render_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  // A missing or unreadable directory sets ec, which ends the loop without throwing and counts as
  // no node.
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

bool prefers_cpu_rendering(const std::filesystem::path& dri_dir, const char* libgl_always_software) {
  const std::string_view software = libgl_always_software ? libgl_always_software : "";
  // Unset, empty, "0" and "false" go on to the node check.
  if (!software.empty() && software != "0" && software != "false") return true;
  return !has_render_node(dri_dir);
}

void choose_page_rendering() {
  if (g_getenv(kCpuRenderingVariable) != nullptr) return;
  if (prefers_cpu_rendering("/dev/dri", g_getenv("LIBGL_ALWAYS_SOFTWARE")))
    g_setenv(kCpuRenderingVariable, "1", FALSE);
}

}  // namespace tarnix::framework::gtk
