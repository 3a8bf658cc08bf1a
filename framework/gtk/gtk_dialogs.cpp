/*
 * Shows native file choosers and message boxes, and opens links with the desktop's default
 * application. A dialog call returns before anything is on screen: it posts its work to the main
 * loop, holding a shared pointer to the app until that work has run. There the dialog is built
 * over the window that parent_for picks, and its response signal destroys it and then passes the
 * outcome to the caller's callback. open_url does its work within the call and reports failure
 * through its return value.
 */
#include "framework/gtk/gtk_app_impl.hpp"

#include <algorithm>
#include <string>

namespace tarnix::framework::gtk {

// ---------------------------------------------------------------------------
// Plugins

GtkWindow* GtkAppImpl::parent_for(const std::optional<std::string>& label) const {
  // A label that no window has falls back to the main window, just as a missing label does.
  // Without a main window the result is null, and the dialog opens with no parent.
  WindowRec* rec = label ? find(*label) : nullptr;
  if (!rec) rec = find("main");
  return rec ? GTK_WINDOW(rec->window) : nullptr;
}

void GtkAppImpl::file_dialog(bool save, FileDialogOptions options,
                             std::function<void(std::optional<std::string>)> done) {
  auto self = std::static_pointer_cast<GtkAppImpl>(shared_from_this());
  post_to_main([self, save, options = std::move(options), done = std::move(done)] {
    // A chooser without a title of its own is named by its action.
    const std::string title = !options.title.empty() ? options.title : save ? "Save File" : "Open File";
    GtkWindow* parent = self->parent_for(options.parent_label);
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.c_str(), parent, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
        GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // Over its window and no larger than it: the chooser's own size (which it
    // sets again when it is shown) is larger than a small main window.
    int fit_width = 0;
    int fit_height = 0;
    if (parent) {
      gtk_window_get_size(parent, &fit_width, &fit_height);
      // An 800 by 600 parent gives 760 by 560, and a 500 by 300 one gives 460 by 260. The lower
      // bounds of 320 and 240 keep the chooser usable over a tiny window.
      fit_width = std::max(320, std::min(760, fit_width - 40));
      fit_height = std::max(240, std::min(560, fit_height - 40));
      gtk_window_set_default_size(GTK_WINDOW(dialog), fit_width, fit_height);
      gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
    }
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!options.default_name.empty())
        gtk_file_chooser_set_current_name(chooser, options.default_name.c_str());
    }
    for (const auto& filter : options.filters) {
      // The chooser takes over the new filter's floating reference, so nothing here frees it.
      // Extensions are given without their dot: "png" becomes the pattern "*.png".
      GtkFileFilter* f = gtk_file_filter_new();
      gtk_file_filter_set_name(f, filter.name.c_str());
      for (const auto& ext : filter.extensions) gtk_file_filter_add_pattern(f, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(chooser, f);
    }
    // The signal carries a plain pointer, so the callback is copied to the heap. The connection
    // owns that copy, and its destroy function below deletes it when the dialog goes.
    auto* callback = new std::function<void(std::optional<std::string>)>(done);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
          auto* cb = static_cast<std::function<void(std::optional<std::string>)>*>(data);
          std::optional<std::string> path;
          // Cancelling or closing the chooser leaves the path empty, and so does an accepted
          // choice for which GTK has no local file name.
          if (response == GTK_RESPONSE_ACCEPT) {
            if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
              path = file;
              g_free(file);
            }
          }
          // Destroying the dialog drops the connection that owns the callback, so a copy is taken
          // first. The callback runs last, when the modal dialog is already gone and can't block
          // what it does next.
          auto run = *cb;
          gtk_widget_destroy(GTK_WIDGET(d));
          run(std::move(path));
        }),
        callback,
        +[](gpointer data, GClosure*) {
          delete static_cast<std::function<void(std::optional<std::string>)>*>(data);
        },
        GConnectFlags(0));
    gtk_widget_show(dialog);
    // This must follow the show call to have the last word on the size. A width of 0 means there
    // was no parent to fit.
    if (fit_width > 0) gtk_window_resize(GTK_WINDOW(dialog), fit_width, fit_height);
  });
}

void GtkAppImpl::pick_file(FileDialogOptions options, std::function<void(std::optional<std::string>)> done) {
  file_dialog(false, std::move(options), std::move(done));
}

void GtkAppImpl::save_file(FileDialogOptions options, std::function<void(std::optional<std::string>)> done) {
  file_dialog(true, std::move(options), std::move(done));
}

void GtkAppImpl::message(MessageDialogOptions options, std::function<void(bool ok)> done) {
  auto self = std::static_pointer_cast<GtkAppImpl>(shared_from_this());
  post_to_main([self, options = std::move(options), done = std::move(done)] {
    GtkMessageType type = options.kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                          : options.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                                 : GTK_MESSAGE_INFO;
    // GTK reads this argument as a printf format, so the text goes in through "%s"; a message with
    // a percent sign would otherwise be parsed. No stock buttons are asked for because both labels
    // come from the options.
    GtkWidget* dialog =
        gtk_message_dialog_new(self->parent_for(options.parent_label),
                               GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                               GTK_BUTTONS_NONE, "%s", options.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    if (!options.detail.empty())
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", options.detail.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), options.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.c_str(), GTK_RESPONSE_OK);
    // The dialog gives the default button the first focus, so a key pressed
    // while the box appears (Enter, space) takes that one.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog),
                                    options.ok_is_default ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
    auto* callback = new std::function<void(bool)>(done);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
          // Copied before the destroy for the same reason as in file_dialog. Only the OK response
          // gives true: the cancel button and closing the box both give false.
          auto run = *static_cast<std::function<void(bool)>*>(data);
          gtk_widget_destroy(GTK_WIDGET(d));
          run(response == GTK_RESPONSE_OK);
        }),
        callback, +[](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
        GConnectFlags(0));
    gtk_widget_show(dialog);
  });
}

std::expected<void, Error> GtkAppImpl::open_url(std::string_view url) {
  // Handed to the desktop's default handler directly: no shell is involved.
  GError* error = nullptr;
  // GIO needs a zero-terminated string, which a string_view does not promise.
  std::string text(url);
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
    // The text is copied out before g_clear_error frees the error that holds it.
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected(Error{message});
  }
  return {};
}

}  // namespace tarnix::framework::gtk
