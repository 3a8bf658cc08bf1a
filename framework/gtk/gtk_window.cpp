/*
 * Builds web view windows and turns their GTK and WebKit signals into window events. create_window
 * fills a record, stores it in windows_ under its label, connects the signals with that record as
 * callback data, and then starts the load. Later activity comes back through the on_ handlers,
 * which report it to the application's window event callback or decide whether a navigation may go
 * on. on_destroy undoes the registration and drops the state kept for that label. windows_ is used
 * here without a lock, while the parallel set labels_ changes under a mutex.
 */
#include "core/util/random.hpp"
#include "framework/gtk/context_menu.hpp"
#include "framework/gtk/gtk_app_impl.hpp"

namespace tarnix::framework::gtk {

// ---------------------------------------------------------------------------
// Windows

WindowRec* GtkAppImpl::find(std::string_view label) const {
  // The record stays owned by windows_, so the returned pointer is good until on_destroy erases
  // the entry. Work that runs later should keep the label and look it up again.
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// Scans all the records, since windows_ is keyed by label and not by view. Gives null for a view
// that belongs to no stored window.
WindowRec* GtkAppImpl::find_view(WebKitWebView* view) const {
  for (const auto& [label, rec] : windows_) {
    if (rec->view == view) return rec.get();
  }
  return nullptr;
}

bool GtkAppImpl::is_app_page(const char* uri) const {
  return uri && std::string_view(uri).starts_with(context().app_origin() + "/");
}

// The event is passed by non-const reference because the callback can answer through it: on_delete
// reads close_prevented() after this returns. Without a callback the event is dropped.
void GtkAppImpl::deliver_window_event(WindowEvent& event) {
  if (builder_.window_events) builder_.window_events(shared_from_this(), event);
}

// All the refusals come before the first widget is made, so an error return leaves nothing to
// undo. The label must be non-empty and not in use, because it is the key for the window's record,
// listeners, payloads and uploads.
std::expected<void, Error> GtkAppImpl::create_window(const WindowConfig& config) {
  if (config.label.empty()) return std::unexpected(Error{"a window needs a label"});
  if (windows_.contains(config.label)) {
    return std::unexpected(Error{"a window with label \"" + config.label + "\" already exists"});
  }
  std::string url = context().app_origin() + "/" + config.document;
  // A guard replaces the default app page test instead of adding to it. on_decide_policy makes the
  // same choice for later navigations, so a guard must accept the window's own first document as
  // well.
  bool allowed = config.navigation_guard ? config.navigation_guard(url) : is_app_page(url.c_str());
  if (!allowed) return std::unexpected(Error{"the navigation guard refused " + url});

  auto rec = std::make_unique<WindowRec>();
  rec->app = this;
  rec->label = config.label;
  rec->guard = config.navigation_guard;
  rec->shows_menu_bar = config.menu_bar;
  if (config.dark_theme) {
    // This setting belongs to the default GtkSettings, so it affects the application's other
    // windows too, and a later window without dark_theme does not turn it back.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }

  rec->window = gtk_application_window_new(gapp_);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(rec->window), FALSE);
  gtk_window_set_title(GTK_WINDOW(rec->window), config.title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(rec->window), config.resizable);
  // A parent label that matches no window is no error: the window is then made without a parent
  // and keeps the default placement.
  if (WindowRec* parent = config.parent.empty() ? nullptr : find(config.parent)) {
    gtk_window_set_transient_for(GTK_WINDOW(rec->window), GTK_WINDOW(parent->window));
    gtk_window_set_position(GTK_WINDOW(rec->window), GTK_WIN_POS_CENTER_ON_PARENT);
  }
  rec->accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(rec->window), rec->accel);
  // The window took its own reference when the group was added. rec->accel is from here on a
  // borrowed pointer that lives as long as the window holds the group.
  g_object_unref(rec->accel);
  rec->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(rec->window), rec->box);

  std::optional<std::string> media;
  // Paired with remove_window in on_destroy. Without a media server the optional stays empty, and
  // the bridge script is built from that.
  if (media_server_) media = media_server_->add_window(config.label);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  rec->channel_key = random_hex_token();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannelName, nullptr);
  // The signal detail after the two colons must be the name registered just above, or the handler
  // would not be called for the page's messages. Returning TRUE marks the message as handled.
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kChannelName).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager* manager, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
                     static_cast<GtkAppImpl*>(self)->on_channel_message(manager, message, reply);
                     return TRUE;
                   }),
                   this);
  std::string bridge = page_bridge_script(media, rec->channel_key);
  // Injected at document start, so the bridge is in place before the page's own scripts run, and
  // in the top frame only, so embedded frames do not get it.
  WebKitUserScript* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                              g_getenv("TARNIX_WEBVIEW_CONSOLE") != nullptr);
  // A web view may share the web process of another window's view: no
  // process to start, so its page shows sooner.
  WindowRec* host = config.share_process_with.empty() ? nullptr : find(config.share_process_with);
  if (host) {
    // A related view takes its web context from the host, which is why web_context_ is passed only
    // in the other branch. The properties go through g_object_new because the content manager can
    // only be set at construction.
    rec->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", host->view,
                                             "user-content-manager", content, "settings", settings, nullptr));
  } else {
    rec->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                             "user-content-manager", content, "settings", settings, nullptr));
  }
  // The view holds its own references to both objects, so the ones from their creation are given
  // up here.
  g_object_unref(content);
  g_object_unref(settings);
  gtk_box_pack_end(GTK_BOX(rec->box), GTK_WIDGET(rec->view), TRUE, TRUE, 0);
  // The minimum is requested on the view and not on the window, so it measures the page area and a
  // menu bar comes on top of it.
  gtk_widget_set_size_request(GTK_WIDGET(rec->view), config.min_width, config.min_height);

  // rec is moved from on the next line. The record itself stays at the same address on the heap,
  // so this pointer can serve as signal data until on_destroy disconnects the handlers and frees
  // it.
  WindowRec* raw = rec.get();
  windows_.emplace(config.label, std::move(rec));
  {
    std::lock_guard lock(labels_mutex_);
    labels_.insert(config.label);
  }
  // Must come before the size is worked out, which reads raw->menubar. The configured height is
  // for the page: 600 with a menu bar 25 high gives a window 625 high, and without a menu bar it
  // stays 600.
  attach_menubar(raw);
  int menu_height = 0;
  if (raw->menubar) gtk_widget_get_preferred_height(raw->menubar, nullptr, &menu_height);
  gtk_window_set_default_size(GTK_WINDOW(raw->window), config.width, config.height + menu_height);

  g_signal_connect(raw->window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer r) -> gboolean {
                     auto* rec = static_cast<WindowRec*>(r);
                     return rec->app->on_delete(rec);
                   }),
                   raw);
  g_signal_connect(raw->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer r) {
                     auto* rec = static_cast<WindowRec*>(r);
                     rec->app->on_destroy(rec);
                   }),
                   raw);
  g_signal_connect(raw->window, "focus-in-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer r) -> gboolean {
                     auto* rec = static_cast<WindowRec*>(r);
                     rec->app->on_focus(rec, true);
                     // FALSE lets GTK go on with its own focus handling, which the widgets still
                     // need.
                     return FALSE;
                   }),
                   raw);
  g_signal_connect(raw->window, "focus-out-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer r) -> gboolean {
                     auto* rec = static_cast<WindowRec*>(r);
                     rec->app->on_focus(rec, false);
                     return FALSE;
                   }),
                   raw);
  g_signal_connect(raw->view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                                  gpointer r) -> gboolean {
                     auto* rec = static_cast<WindowRec*>(r);
                     return rec->app->on_decide_policy(rec, d, t);
                   }),
                   raw);
  g_signal_connect(raw->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer r) {
                     auto* rec = static_cast<WindowRec*>(r);
                     rec->app->on_load_changed(rec, e);
                   }),
                   raw);
  // A page's window.close() asks to close its window, as the window's own
  // close button does (the window events may keep it open). Deferred so the
  // web view is never torn down inside the script that asked.
  g_signal_connect(raw->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer r) {
                     auto* rec = static_cast<WindowRec*>(r);
                     // The posted work holds a shared pointer to keep the application alive and a
                     // copy of the label instead of the record, which may be gone by the time it
                     // runs.
                     auto self = std::static_pointer_cast<GtkAppImpl>(rec->app->shared_from_this());
                     post_to_main([self, label = rec->label] {
                       if (WindowRec* found = self->find(label)) self->request_close(found);
                     });
                   }),
                   raw);
  // Files dropped from outside are reported as a window event with their
  // paths and the drop position, and the web view still takes the drop, so the
  // page reads the files it accepts itself. Drags inside the page keep their
  // usual behaviour. The web view asks for the drag's data while the pointer
  // moves too; only the answer asked for at the drop is read here.
  g_signal_connect(raw->view, "drag-drop",
                   G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* drag, gint x, gint y, guint time,
                                  gpointer r) -> gboolean {
                     auto* rec = static_cast<WindowRec*>(r);
                     // A source widget is known only for drags that began in this application, so
                     // those are left to the web view.
                     if (gtk_drag_get_source_widget(drag)) return FALSE;
                     GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
                     bool offers_files = false;
                     for (GList* t = gdk_drag_context_list_targets(drag); t; t = t->next) {
                       offers_files = offers_files || GDK_POINTER_TO_ATOM(t->data) == uri_list;
                     }
                     if (!offers_files) return FALSE;
                     rec->drop_x = x;
                     rec->drop_y = y;
                     // Set before the data is asked for, so that the answer can be matched to this
                     // drop. Returning FALSE afterwards lets the web view's own drop handling run
                     // as well.
                     rec->drop_drag = drag;
                     gtk_drag_get_data(widget, drag, uri_list, time);
                     return FALSE;
                   }),
                   raw);
  g_signal_connect(raw->view, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint,
                                  guint, gpointer r) {
                     auto* rec = static_cast<WindowRec*>(r);
                     if (gtk_drag_get_source_widget(drag)) return;
                     const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
                     if (rec->drop_drag != drag || gtk_selection_data_get_target(data) != uri_list) return;
                     // Cleared at the first matching answer, so further data for the same drag,
                     // such as what the web view requested for itself, does not report the drop
                     // twice.
                     rec->drop_drag = nullptr;
                     std::vector<std::string> paths;
                     if (gchar** uris = gtk_selection_data_get_uris(data)) {
                       for (gchar** u = uris; *u; ++u) {
                         if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                           paths.emplace_back(path);
                           g_free(path);
                         }
                       }
                       g_strfreev(uris);
                     }
                     rec->app->on_drop(rec, std::move(paths));
                   }),
                   raw);

  g_signal_connect(raw->view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) -> gboolean { return keep_editing_items(menu) ? FALSE : TRUE; }),
                   raw);

  // Started after the signals are connected, so the first load passes through on_decide_policy and
  // on_load_changed like later ones.
  webkit_web_view_load_uri(raw->view, url.c_str());
  // Shows the box and its children but not the window, whose own visibility follows from the
  // config below.
  gtk_widget_show_all(raw->box);
  if (config.visible) {
    gtk_widget_show(raw->window);
    // visible wins over off_screen. With neither set, the window is built and its page loads, but
    // it stays hidden until asked to show.
    if (config.focused) gtk_window_present(GTK_WINDOW(raw->window));
  } else if (config.off_screen) {
    GtkWindow* window = GTK_WINDOW(raw->window);
    // Refusing focus is also the mark by which WindowOp::Show recognises an off-screen window and
    // turns it into an ordinary one. The window is really shown, only far outside the usual screen
    // area, so it can be drawn and captured.
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    gtk_window_move(window, -10000, -10000);
    gtk_widget_show(raw->window);
  }
  return {};
}

// The result follows the delete-event convention: TRUE keeps the window open, FALSE lets GTK
// destroy it, which then leads to on_destroy.
gboolean GtkAppImpl::on_delete(WindowRec* rec) {
  WindowEvent event;
  event.label = rec->label;
  event.kind = WindowEvent::Kind::CloseRequested;
  deliver_window_event(event);
  return event.close_prevented() ? TRUE : FALSE;
}

// gtk_widget_destroy does not emit delete-event, so the event callback is asked here by calling
// on_delete directly. After the destroy call rec may be freed and must not be used.
void GtkAppImpl::request_close(WindowRec* rec) {
  if (!on_delete(rec)) gtk_widget_destroy(rec->window);
}

void GtkAppImpl::on_destroy(WindowRec* rec) {
  std::string label = rec->label;
  auto it = windows_.find(label);
  // Goes on only if the label still maps to this very record, so another window's entry is not
  // removed by mistake.
  if (it == windows_.end() || it->second.get() != rec) return;
  g_signal_handlers_disconnect_by_data(rec->window, rec);
  g_signal_handlers_disconnect_by_data(rec->view, rec);
  // Keeps the record alive until this method returns, although its map entry goes now. The entry
  // and the per-label state are gone before Destroyed is delivered, so a callback may create a new
  // window with the same label without being refused or losing the new window's state.
  auto owned = std::move(it->second);
  windows_.erase(it);
  {
    std::lock_guard lock(labels_mutex_);
    labels_.erase(label);
  }
  listeners_.clear(label);
  event_payloads_.drop_window(label);
  uploads_.drop_window(label);
  if (media_server_) media_server_->remove_window(label);
  WindowEvent event;
  event.label = label;
  event.kind = WindowEvent::Kind::Destroyed;
  deliver_window_event(event);
}

void GtkAppImpl::on_focus(WindowRec* rec, bool focused) {
  WindowEvent event;
  event.label = rec->label;
  event.kind = WindowEvent::Kind::Focused;
  event.focused = focused;
  deliver_window_event(event);
}

void GtkAppImpl::on_drop(WindowRec* rec, std::vector<std::string> paths) {
  WindowEvent event;
  event.label = rec->label;
  event.kind = WindowEvent::Kind::DragDrop;
  event.paths = std::move(paths);
  event.x = rec->drop_x;
  event.y = rec->drop_y;
  deliver_window_event(event);
}

gboolean GtkAppImpl::on_decide_policy(WindowRec* rec, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type) {
  // Response decisions fall through to WebKit's default, so the guard is consulted for navigations
  // and not for the resources they return.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);  // pages never open windows of their own
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A missing uri becomes an empty string. The default test refuses that, while a guard is asked
  // about it like any other address.
  std::string url = uri ? uri : "";
  bool allowed = rec->guard ? rec->guard(url) : is_app_page(url.c_str());
  if (!allowed) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void GtkAppImpl::on_load_changed(WindowRec* rec, WebKitLoadEvent event) {
  // A new document starts without listeners; the old page's are gone with it.
  if (event == WEBKIT_LOAD_COMMITTED) {
    listeners_.clear(rec->label);
    event_payloads_.drop_window(rec->label);
    uploads_.drop_window(rec->label);
  }
}

}  // namespace tarnix::framework::gtk
