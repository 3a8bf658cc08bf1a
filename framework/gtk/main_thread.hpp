#pragma once
// Carries work to the GTK main loop. Callable from any thread; never waits.

#include <glib.h>

#include <functional>

namespace tarnix::framework::gtk {

inline void post_to_main(std::function<void()> work) {
  auto* box = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      box, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace tarnix::framework::gtk
