#pragma once
// Runs work on the thread that owns GLib's default main context (the GTK
// thread). When the calling thread is that thread, or no thread runs the
// context, the work runs at once on the calling thread.
#include <glib.h>

#include <future>
#include <optional>
#include <type_traits>
#include <utility>

namespace tarnix::platform {

// Posts `work` and returns without waiting for it.
template <class F>
void post_to_gtk_thread(F work) {
  auto* task = new F(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<F*>(data); });
}

// Runs `work` there and waits for its result; none when the main context was
// destroyed before the work could run. Never call it while holding a lock
// that the GTK thread may need.
template <class F, class R = std::invoke_result_t<F&>>
std::optional<R> run_on_gtk_thread(F work) {
  std::promise<R> done;
  auto result = done.get_future();
  post_to_gtk_thread([work = std::move(work), done = std::move(done)]() mutable { done.set_value(work()); });
  try {
    return result.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

}  // namespace tarnix::platform
