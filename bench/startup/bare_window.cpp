// A bare GTK + WebKitGTK window loading an empty page: the toolkit's start-up
// floor for bench_startup. Once the page's DOMContentLoaded has run, the
// steady clock's reading (nanoseconds) is written to the file named by
// TARNIX_DRAFT_READY_FILE and the program ends.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void write_mark() {
  const char* path = std::getenv("TARNIX_DRAFT_READY_FILE");
  if (!path) return;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  if (FILE* out = std::fopen(path, "w")) {
    std::fprintf(out, "%lld",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    std::fclose(out);
  }
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 650);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // The title changes once the empty page's DOMContentLoaded has run.
  g_signal_connect(view, "notify::title", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer) {
                     const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(object));
                     if (title && std::strcmp(title, "ready") == 0) {
                       write_mark();
                       gtk_main_quit();
                     }
                   }),
                   nullptr);
  webkit_web_view_load_html(
      view,
      "<!doctype html><html><head><meta charset=\"utf-8\"><script>"
      "document.addEventListener('DOMContentLoaded', () => { document.title = 'ready'; });"
      "</script></head><body></body></html>",
      "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
