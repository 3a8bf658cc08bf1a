#include "framework/gtk/body_reader.hpp"

namespace tarnix::framework::gtk::detail {

void run_body_job(std::unique_ptr<BodyJob> owned) {
  BodyJob* job = owned.release();
  // The task's callback runs in this thread's main context: the GTK loop.
  GTask* task = g_task_new(
      nullptr, nullptr,
      +[](GObject*, GAsyncResult*, gpointer data) {
        std::unique_ptr<BodyJob> job(static_cast<BodyJob*>(data));
        // The stream is released on the main loop, where WebKit's own
        // references to the body live.
        if (job->stream) g_object_unref(job->stream);
        job->deliver();
      },
      job);
  g_task_set_task_data(task, job, nullptr);
  g_task_run_in_thread(
      task, +[](GTask* task, gpointer, gpointer data, GCancellable*) {
        static_cast<BodyJob*>(data)->read();
        g_task_return_boolean(task, TRUE);
      });
  g_object_unref(task);
}

}  // namespace tarnix::framework::gtk::detail
