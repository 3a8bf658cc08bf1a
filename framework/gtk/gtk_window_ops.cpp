/*
 * Carries out requests on existing windows: showing, sizing, capturing, sending events and running
 * scripts. The operations that return a result check the label at once, so the caller gets an
 * error for an unknown window, then post the GTK work to the main loop. That work looks the label
 * up again, because the window can go away in between, and then quietly does nothing. Success
 * therefore means the request was accepted, not that it has taken effect. The posted closures own
 * copies of their text and share ownership of the application.
 */
#include "framework/gtk/gtk_app_impl.hpp"

namespace tarnix::framework::gtk {

namespace {

Error no_window(std::string_view label) {
  return Error{"window \"" + std::string(label) + "\" not found"};
}

}  // namespace

// ---------------------------------------------------------------------------
// Window operations and snapshots

std::expected<void, Error> GtkAppImpl::window_do(std::string_view label, WindowOp op) {
  if (!has_window(label)) return std::unexpected(no_window(label));
  auto self = std::static_pointer_cast<GtkAppImpl>(shared_from_this());
  post_to_main([self, label = std::string(label), op] {
    WindowRec* rec = self->find(label);
    if (!rec) return;
    GtkWindow* window = GTK_WINDOW(rec->window);
    switch (op) {
      case WindowOp::Show:
        // A window kept off-screen without focus becomes an ordinary one once
        // it is asked to show itself.
        if (!gtk_window_get_accept_focus(window)) {
          // Refusing focus is how create_window marks an off-screen window. Each setting made
          // there is reversed, and the move brings the window back from -10000, -10000. On later
          // calls focus is accepted, so a window the user has moved stays where it is.
          gtk_window_set_accept_focus(window, TRUE);
          gtk_window_set_focus_on_map(window, TRUE);
          gtk_window_set_skip_taskbar_hint(window, FALSE);
          gtk_window_set_skip_pager_hint(window, FALSE);
          gtk_window_move(window, 0, 0);
        }
        gtk_widget_show(rec->window);
        break;
      case WindowOp::Hide:
        gtk_widget_hide(rec->window);
        break;
      case WindowOp::Focus:
        gtk_widget_show(rec->window);
        gtk_window_present(window);
        // Presenting raises the window; this also puts the keyboard focus on the page rather than
        // on another widget such as the menu bar.
        gtk_widget_grab_focus(GTK_WIDGET(rec->view));
        break;
      case WindowOp::Unminimize:
        gtk_window_deiconify(window);
        break;
      case WindowOp::Close:
        // Close asks the window event callback first, which may keep the window open. Destroy
        // below skips that question, but still ends in on_destroy and its Destroyed event.
        self->request_close(rec);
        break;
      case WindowOp::Destroy:
        gtk_widget_destroy(rec->window);
        break;
    }
  });
  return {};
}

std::expected<void, Error> GtkAppImpl::set_window_title(std::string_view label, std::string title) {
  if (!has_window(label)) return std::unexpected(no_window(label));
  auto self = std::static_pointer_cast<GtkAppImpl>(shared_from_this());
  post_to_main([self, label = std::string(label), title = std::move(title)] {
    if (WindowRec* rec = self->find(label)) gtk_window_set_title(GTK_WINDOW(rec->window), title.c_str());
  });
  return {};
}

std::expected<void, Error> GtkAppImpl::set_window_size(std::string_view label, int width, int height) {
  if (!has_window(label)) return std::unexpected(no_window(label));
  auto self = std::static_pointer_cast<GtkAppImpl>(shared_from_this());
  post_to_main([self, label = std::string(label), width, height] {
    WindowRec* rec = self->find(label);
    if (!rec) return;
    int menu_height = 0;
    if (rec->menubar) gtk_widget_get_preferred_height(rec->menubar, nullptr, &menu_height);
    // As in create_window, the size given is for the page: 800 by 600 with a menu bar 25 high
    // resizes the window to 800 by 625.
    gtk_window_resize(GTK_WINDOW(rec->window), width, height + menu_height);
  });
  return {};
}

std::expected<void, Error> GtkAppImpl::set_window_min_size(std::string_view label, int width, int height) {
  if (!has_window(label)) return std::unexpected(no_window(label));
  auto self = std::static_pointer_cast<GtkAppImpl>(shared_from_this());
  post_to_main([self, label = std::string(label), width, height] {
    // Set on the view, so the limit covers the page area without the menu bar, matching the
    // minimum given at creation.
    if (WindowRec* rec = self->find(label)) gtk_widget_set_size_request(GTK_WIDGET(rec->view), width, height);
  });
  return {};
}

namespace {
// Carries one capture across WebKit's asynchronous call. It owns the frame surface, which the
// callback must destroy by hand, and view_x and view_y give the place of the page inside that
// frame.
struct SnapshotJob {
  cairo_surface_t* frame;  // the window as GTK drew it (menu bar, borders)
  int view_x;
  int view_y;
  std::function<void(std::optional<Bytes>)> done;
};
}  // namespace

// Puts two pictures together: the widgets drawn by GTK, then the page's own picture on top. done
// is called once on each path, with PNG bytes or with nullopt, and it may run long after this
// method has returned.
void GtkAppImpl::snapshot(std::string_view label, std::function<void(std::optional<Bytes>)> done) {
  auto self = std::static_pointer_cast<GtkAppImpl>(shared_from_this());
  post_to_main([self, label = std::string(label), done = std::move(done)]() mutable {
    WindowRec* rec = self->find(label);
    GdkWindow* window = rec ? gtk_widget_get_window(rec->window) : nullptr;
    // A window that is unknown, not realized or hidden has nothing to draw. Off-screen windows do
    // count as visible here.
    if (!window || !gtk_widget_get_visible(rec->window)) return done(std::nullopt);
    const int width = gtk_widget_get_allocated_width(rec->window);
    const int height = gtk_widget_get_allocated_height(rec->window);
    if (width <= 0 || height <= 0) return done(std::nullopt);
    // Draw the widgets (menu bar, borders) ourselves: reading back the X window
    // can catch parts that were not painted yet.
    cairo_surface_t* frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(frame);
    gtk_widget_draw(rec->window, cr);
    cairo_destroy(cr);
    // The page is drawn by the web process; ask the view for its own picture.
    int x = 0, y = 0;
    // Finds the view's top left corner in window coordinates. Under a menu bar 25 high and with no
    // borders this gives 0, 25, so the page is later painted below the bar and not over it.
    gtk_widget_translate_coordinates(GTK_WIDGET(rec->view), rec->window, 0, 0, &x, &y);
    // Released to WebKit as a plain pointer, and taken back into a unique_ptr in the callback,
    // which frees it on every return.
    auto* job = new SnapshotJob{frame, x, y, std::move(done)};
    webkit_web_view_get_snapshot(
        rec->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<SnapshotJob> job(static_cast<SnapshotJob*>(data));
          cairo_surface_t* page =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          // If WebKit has no picture to give, the frame is still encoded, just without the page
          // drawn in.
          if (page) {
            cairo_t* cr = cairo_create(job->frame);
            cairo_set_source_surface(cr, page, job->view_x, job->view_y);
            cairo_paint(cr);
            cairo_destroy(cr);
            cairo_surface_destroy(page);
          }
          Bytes png;
          cairo_surface_write_to_png_stream(
              job->frame,
              +[](void* closure, const unsigned char* bytes, unsigned int length) -> cairo_status_t {
                auto* out = static_cast<Bytes*>(closure);
                // cairo hands over the PNG in pieces, so each one is appended. If nothing was
                // written, png stays empty and is reported as nullopt.
                out->insert(out->end(), bytes, bytes + length);
                return CAIRO_STATUS_SUCCESS;
              },
              &png);
          cairo_surface_destroy(job->frame);
          if (png.empty()) return job->done(std::nullopt);
          job->done(std::move(png));
        },
        job);
  });
}

// ---------------------------------------------------------------------------
// Events and page scripts

std::expected<void, Error> GtkAppImpl::emit_to(std::string_view label, std::string_view event,
                                               std::string_view payload_json) {
  // The event name and payload are checked before anything is posted, so those errors reach the
  // caller directly. A payload of exactly kEventTokenThreshold bytes still goes inside the script;
  // one byte more takes the token route.
  if (!is_valid_event_name(event)) return std::unexpected(Error{"invalid event name"});
  if (payload_json.size() > kEventTokenThreshold) {
    if (auto checked = check_token_event(label, payload_json); !checked) return checked;
    // Copied here, while the caller's text is there; the main loop only stores it.
    post_token_event(label, event, PayloadText::copy_of(payload_json));
    return {};
  }
  auto script = event_delivery_script(event, payload_json);
  if (!script) return std::unexpected(Error{"the event payload is not JSON"});
  if (!has_window(label)) return std::unexpected(no_window(label));
  auto self = std::static_pointer_cast<GtkAppImpl>(shared_from_this());
  post_to_main([self, label = std::string(label), event = std::string(event), script = std::move(*script)] {
    WindowRec* rec = self->find(label);
    // Listeners are looked up at delivery, not when the event was sent. An event that nobody
    // listens to is dropped, although the caller was told of success.
    if (!rec || !self->listeners_.has_listener(label, event)) return;
    // The length is passed explicitly, and no completion callback is given, so a script error in
    // the page is not reported back.
    webkit_web_view_evaluate_javascript(rec->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
  return {};
}

std::expected<void, Error> GtkAppImpl::emit_to(std::string_view label, std::string_view event,
                                               std::string&& payload_json) {
  // A small payload becomes script text, a copy either way.
  if (payload_json.size() <= kEventTokenThreshold)
    return emit_to(label, event, std::string_view(payload_json));
  if (!is_valid_event_name(event)) return std::unexpected(Error{"invalid event name"});
  if (auto checked = check_token_event(label, payload_json); !checked) return checked;
  // The string is moved from only after every check has passed, so a refused call leaves the
  // caller's text intact.
  post_token_event(label, event, PayloadText(std::move(payload_json)));
  return {};
}

std::expected<void, Error> GtkAppImpl::check_token_event(std::string_view label,
                                                         std::string_view payload_json) const {
  if (!is_json(payload_json)) return std::unexpected(Error{"the event payload is not JSON"});
  if (!has_window(label)) return std::unexpected(no_window(label));
  return {};
}

// A large payload waits in the store; the page gets a token and fetches it.
void GtkAppImpl::post_token_event(std::string_view label, std::string_view event, PayloadText payload) {
  auto self = std::static_pointer_cast<GtkAppImpl>(shared_from_this());
  // Shared so that copying the closure does not copy a large text. The posted work moves the text
  // out, so it is meant to run once.
  auto text = std::make_shared<PayloadText>(std::move(payload));
  post_to_main([self, label = std::string(label), event = std::string(event), text]() mutable {
    WindowRec* rec = self->find(label);
    if (!rec || !self->listeners_.has_listener(label, event)) return;
    // Stored only after a listener was found, so an unwanted payload takes no space. It is filed
    // under the label, which lets on_load_changed and on_destroy drop whatever the page has not
    // fetched.
    std::string token = self->event_payloads_.put(label, std::move(*text));
    auto script = event_token_script(event, token);
    if (!script) return;
    webkit_web_view_evaluate_javascript(rec->view, script->c_str(), static_cast<gssize>(script->size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

// Runs the script in whatever document the view holds when the main loop gets to it. Unlike
// emit_to it needs no listener, and the script's result is not returned.
std::expected<void, Error> GtkAppImpl::eval(std::string_view label, std::string_view script) {
  if (!has_window(label)) return std::unexpected(no_window(label));
  auto self = std::static_pointer_cast<GtkAppImpl>(shared_from_this());
  post_to_main([self, label = std::string(label), script = std::string(script)] {
    if (WindowRec* rec = self->find(label)) {
      webkit_web_view_evaluate_javascript(rec->view, script.c_str(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  });
  return {};
}

}  // namespace tarnix::framework::gtk

namespace tarnix::framework::gtk {

// Has no label to check, so the work itself must look up again any window it uses.
void GtkAppImpl::run_on_ui_thread(std::function<void()> work) {
  post_to_main(std::move(work));
}

}  // namespace tarnix::framework::gtk
