#include "framework/gtk/gtk_app.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "framework/api/router.hpp"
#include "framework/gtk/main_thread.hpp"
#include "framework/gtk/media_server.hpp"

namespace tarnix::framework::gtk {

namespace {

constexpr const char* kIpcScheme = "ipc";

Error no_window(std::string_view label) {
  return Error{"window \"" + std::string(label) + "\" not found"};
}

std::string read_stream(GInputStream* stream) {
  std::string out;
  if (!stream) return out;
  char buffer[64 * 1024];
  for (;;) {
    gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    const std::vector<Header>& headers, const void* data, std::size_t size) {
  GBytes* bytes = g_bytes_new(data, size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers)
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  if (!content_type.empty()) soup_message_headers_replace(soup_headers, "Content-Type", content_type.c_str());
  // Setting the headers replaces every earlier one, the content type included: set it last.
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);
  if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::vector<Header> request_headers(WebKitURISchemeRequest* request) {
  std::vector<Header> out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return out;
  soup_message_headers_foreach(
      headers,
      [](const char* name, const char* value, gpointer user) {
        static_cast<std::vector<Header>*>(user)->emplace_back(name, value);
      },
      &out);
  return out;
}

guint accelerator_key(const Accelerator& acc) {
  if (acc.key.size() == 1) {
    unsigned char c = static_cast<unsigned char>(acc.key[0]);
    return gdk_unicode_to_keyval(c);
  }
  static const std::map<std::string, const char*> names = {
      {"delete", "Delete"},  {"backspace", "BackSpace"}, {"enter", "Return"}, {"tab", "Tab"},
      {"escape", "Escape"},  {"space", "space"},         {"home", "Home"},    {"end", "End"},
      {"pageup", "Page_Up"}, {"pagedown", "Page_Down"},  {"up", "Up"},        {"down", "Down"},
      {"left", "Left"},      {"right", "Right"},         {"insert", "Insert"}};
  if (auto it = names.find(acc.key); it != names.end()) return gdk_keyval_from_name(it->second);
  std::string name = acc.key;
  name[0] = 'F';
  return gdk_keyval_from_name(name.c_str());
}

GdkModifierType accelerator_mods(const Accelerator& acc) {
  int mods = 0;
  if (acc.primary) mods |= GDK_CONTROL_MASK;
  if (acc.shift) mods |= GDK_SHIFT_MASK;
  if (acc.alt) mods |= GDK_MOD1_MASK;
  return static_cast<GdkModifierType>(mods);
}

}  // namespace

class GtkAppImpl;

struct WindowRec {
  GtkAppImpl* app = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* menubar = nullptr;
  GtkAccelGroup* accel = nullptr;
  std::function<bool(const std::string&)> guard;
  std::vector<std::pair<MenuItem*, GtkWidget*>> menu_widgets;
  double drop_x = 0;
  double drop_y = 0;
};

// What a menu widget's "activate" handler needs.
struct ItemBinding {
  GtkAppImpl* app;
  WindowRec* rec;
  std::weak_ptr<MenuItem> item;
  std::optional<Predefined> predefined;
};

struct SchemeBinding {
  GtkAppImpl* app;
  std::string scheme;
};

class GtkAppImpl final : public App {
 public:
  GtkAppImpl(AppBuilder builder, std::shared_ptr<const AppContext> context, std::vector<std::string> args)
      : App(std::move(context)), builder_(std::move(builder)), args_(std::move(args)) {}

  ~GtkAppImpl() override {
    if (gapp_) g_object_unref(gapp_);
    if (web_context_) g_object_unref(web_context_);
  }

  std::expected<void, Error> init();
  std::expected<int, Error> run(RunEventHandler on_run_event);

  // App
  std::expected<void, Error> create_window(const WindowConfig& config) override;
  bool has_window(std::string_view label) const override {
    std::lock_guard lock(labels_mutex_);
    return labels_.contains(std::string(label));
  }
  std::vector<std::string> window_labels() const override {
    std::lock_guard lock(labels_mutex_);
    return {labels_.begin(), labels_.end()};
  }
  std::expected<void, Error> window_do(std::string_view label, WindowOp op) override;
  std::expected<void, Error> set_window_title(std::string_view label, std::string title) override;
  std::expected<void, Error> set_window_size(std::string_view label, int width, int height) override;
  std::expected<void, Error> set_window_min_size(std::string_view label, int width, int height) override;
  std::expected<void, Error> emit_to(std::string_view label, std::string_view event,
                                     std::string_view payload_json) override;
  std::expected<void, Error> eval(std::string_view label, std::string_view script) override;
  std::expected<void, Error> set_menu(MenuBar menu) override;
  void pick_file(FileDialogOptions options, std::function<void(std::optional<std::string>)> done) override;
  void save_file(FileDialogOptions options, std::function<void(std::optional<std::string>)> done) override;
  void message(MessageDialogOptions options, std::function<void(bool ok)> done) override;
  std::expected<void, Error> open_url(std::string_view url) override;
  std::optional<std::string> media_base(std::string_view label) const override;
  void snapshot(std::string_view label, std::function<void(std::optional<Bytes>)> done) override;
  void exit(int code) override;

  // Signal handlers (UI thread).
  int on_command_line(GApplicationCommandLine* command_line);
  void on_ipc_request(WebKitURISchemeRequest* request);
  void on_asset_request(WebKitURISchemeRequest* request);
  void on_custom_request(const std::string& scheme, WebKitURISchemeRequest* request);
  gboolean on_delete(WindowRec* rec);
  void on_destroy(WindowRec* rec);
  void on_focus(WindowRec* rec, bool focused);
  gboolean on_decide_policy(WindowRec* rec, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void on_load_changed(WindowRec* rec, WebKitLoadEvent event);
  void on_drop(WindowRec* rec, std::vector<std::string> paths);
  void on_item_activate(ItemBinding* binding, GtkWidget* widget);

 private:
  WindowRec* find(std::string_view label) const;
  WindowRec* find_view(WebKitWebView* view) const;
  bool is_app_page(const char* uri) const;
  void deliver_window_event(WindowEvent& event);
  void request_close(WindowRec* rec);
  void attach_menubar(WindowRec* rec);
  void fill_menu(GtkWidget* shell, const std::vector<MenuEntry>& entries, WindowRec* rec);
  void refresh_item(MenuItem* item);
  void file_dialog(bool save, FileDialogOptions options,
                   std::function<void(std::optional<std::string>)> done);
  GtkWindow* parent_for(const std::optional<std::string>& label) const;
  void run_setup();

  AppBuilder builder_;
  std::vector<std::string> args_;
  RunEventHandler on_run_event_;
  GtkApplication* gapp_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  std::unique_ptr<MediaServer> media_server_;
  std::string csp_;
  ListenerRegistry listeners_;
  std::vector<std::unique_ptr<SchemeBinding>> scheme_bindings_;

  // UI thread only.
  std::map<std::string, std::unique_ptr<WindowRec>, std::less<>> windows_;
  std::optional<MenuBar> menu_;
  bool started_ = false;
  bool updating_menu_ = false;
  std::optional<Error> setup_error_;
  std::optional<int> exit_code_;

  mutable std::mutex labels_mutex_;
  std::set<std::string> labels_;
};

// ---------------------------------------------------------------------------
// Building and running

std::expected<void, Error> GtkAppImpl::init() {
  GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  if (!builder_.single_instance) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  const std::string& id = context().identifier;
  if (!g_application_id_is_valid(id.c_str()))
    return std::unexpected(Error{"invalid application id \"" + id + "\""});
  gapp_ = gtk_application_new(id.c_str(), flags);
  g_signal_connect(gapp_, "command-line",
                   G_CALLBACK(+[](GApplication*, GApplicationCommandLine* cl, gpointer self) -> int {
                     return static_cast<GtkAppImpl*>(self)->on_command_line(cl);
                   }),
                   this);
  if (builder_.single_instance) {
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(gapp_), nullptr, &error)) {
      // No session bus: run as an independent copy rather than not at all.
      std::fprintf(stderr, "single instance unavailable: %s\n", error ? error->message : "unknown error");
      g_clear_error(&error);
      g_application_set_flags(G_APPLICATION(gapp_),
                              static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE));
    }
  }

  csp_ = context().csp;
  if (builder_.media_handler) {
    auto server = MediaServer::start(builder_.media_handler, context().app_origin());
    if (!server) return std::unexpected(server.error());
    media_server_ = std::move(*server);
    csp_ = add_media_source(csp_, media_server_->origin());
  }

  // One private (ephemeral) context for every window: nothing the pages
  // store outlives the run.
  web_context_ = webkit_web_context_new_ephemeral();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  const std::string& asset = context().asset_scheme;
  webkit_security_manager_register_uri_scheme_as_secure(security, asset.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, kIpcScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kIpcScheme);
  webkit_web_context_register_uri_scheme(
      web_context_, asset.c_str(),
      +[](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<GtkAppImpl*>(self)->on_asset_request(request);
      },
      this, nullptr);
  webkit_web_context_register_uri_scheme(
      web_context_, kIpcScheme,
      +[](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<GtkAppImpl*>(self)->on_ipc_request(request);
      },
      this, nullptr);
  for (const auto& [scheme, handler] : builder_.schemes) {
    if (scheme == asset || scheme == kIpcScheme)
      return std::unexpected(Error{"scheme \"" + scheme + "\" is taken"});
    auto binding = std::make_unique<SchemeBinding>(SchemeBinding{this, scheme});
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(
        web_context_, scheme.c_str(),
        +[](WebKitURISchemeRequest* request, gpointer data) {
          auto* b = static_cast<SchemeBinding*>(data);
          b->app->on_custom_request(b->scheme, request);
        },
        binding.get(), nullptr);
    scheme_bindings_.push_back(std::move(binding));
  }
  return {};
}

std::expected<int, Error> GtkAppImpl::run(RunEventHandler on_run_event) {
  on_run_event_ = std::move(on_run_event);
  std::vector<char*> argv;
  for (auto& arg : args_) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int status = g_application_run(G_APPLICATION(gapp_), static_cast<int>(args_.size()), argv.data());
  // Tear the windows down while the objects they call back into still exist.
  for (auto& [label, rec] : windows_) {
    g_signal_handlers_disconnect_by_data(rec->window, rec.get());
    g_signal_handlers_disconnect_by_data(rec->view, rec.get());
    gtk_widget_destroy(rec->window);
  }
  windows_.clear();
  {
    std::lock_guard lock(labels_mutex_);
    labels_.clear();
  }
  if (setup_error_) return std::unexpected(*setup_error_);
  int code = exit_code_.value_or(status);
  if (on_run_event_ && started_) on_run_event_(shared_from_this(), RunEvent{RunEventKind::Exit, code});
  return code;
}

int GtkAppImpl::on_command_line(GApplicationCommandLine* command_line) {
  if (!g_application_command_line_get_is_remote(command_line)) {
    if (!started_) {
      started_ = true;
      run_setup();
    }
    return 0;
  }
  // Another copy was started: it hands over its arguments and ends.
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const char* cwd = g_application_command_line_get_cwd(command_line);
  if (builder_.on_second_instance)
    builder_.on_second_instance(shared_from_this(), std::move(args), cwd ? cwd : "");
  return 0;
}

void GtkAppImpl::run_setup() {
  g_application_hold(G_APPLICATION(gapp_));
  if (builder_.setup) {
    auto result = builder_.setup(shared_from_this());
    if (!result) {
      setup_error_ = result.error();
      g_application_release(G_APPLICATION(gapp_));
      g_application_quit(G_APPLICATION(gapp_));
      return;
    }
  }
  if (on_run_event_) on_run_event_(shared_from_this(), RunEvent{RunEventKind::Ready});
  g_application_release(G_APPLICATION(gapp_));
}

void GtkAppImpl::exit(int code) {
  auto self = std::static_pointer_cast<GtkAppImpl>(shared_from_this());
  post_to_main([self, code] {
    if (!self->exit_code_) self->exit_code_ = code;
    g_application_quit(G_APPLICATION(self->gapp_));
  });
}

// ---------------------------------------------------------------------------
// Windows

WindowRec* GtkAppImpl::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

WindowRec* GtkAppImpl::find_view(WebKitWebView* view) const {
  for (const auto& [label, rec] : windows_) {
    if (rec->view == view) return rec.get();
  }
  return nullptr;
}

bool GtkAppImpl::is_app_page(const char* uri) const {
  return uri && std::string_view(uri).starts_with(context().app_origin() + "/");
}

void GtkAppImpl::deliver_window_event(WindowEvent& event) {
  if (builder_.window_events) builder_.window_events(shared_from_this(), event);
}

std::expected<void, Error> GtkAppImpl::create_window(const WindowConfig& config) {
  if (config.label.empty()) return std::unexpected(Error{"a window needs a label"});
  if (windows_.contains(config.label)) {
    return std::unexpected(Error{"a window with label \"" + config.label + "\" already exists"});
  }
  std::string url = context().app_origin() + "/" + config.document;
  bool allowed = config.navigation_guard ? config.navigation_guard(url) : is_app_page(url.c_str());
  if (!allowed) return std::unexpected(Error{"the navigation guard refused " + url});

  auto rec = std::make_unique<WindowRec>();
  rec->app = this;
  rec->label = config.label;
  rec->guard = config.navigation_guard;
  if (config.dark_theme) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }

  rec->window = gtk_application_window_new(gapp_);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(rec->window), FALSE);
  gtk_window_set_title(GTK_WINDOW(rec->window), config.title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(rec->window), config.resizable);
  rec->accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(rec->window), rec->accel);
  g_object_unref(rec->accel);
  rec->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(rec->window), rec->box);

  std::optional<std::string> media;
  if (media_server_) media = media_server_->add_window(config.label);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string bridge = page_bridge_script(media);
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
  rec->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                           "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  gtk_box_pack_end(GTK_BOX(rec->box), GTK_WIDGET(rec->view), TRUE, TRUE, 0);
  gtk_widget_set_size_request(GTK_WIDGET(rec->view), config.min_width, config.min_height);

  WindowRec* raw = rec.get();
  windows_.emplace(config.label, std::move(rec));
  {
    std::lock_guard lock(labels_mutex_);
    labels_.insert(config.label);
  }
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
  // Files dropped from outside are taken from the web view and reported as a
  // window event; drags inside the page keep their usual behaviour.
  g_signal_connect(raw->view, "drag-drop",
                   G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* drag, gint x, gint y, guint time,
                                  gpointer r) -> gboolean {
                     auto* rec = static_cast<WindowRec*>(r);
                     if (gtk_drag_get_source_widget(drag)) return FALSE;
                     GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
                     bool offers_files = false;
                     for (GList* t = gdk_drag_context_list_targets(drag); t; t = t->next) {
                       offers_files = offers_files || GDK_POINTER_TO_ATOM(t->data) == uri_list;
                     }
                     if (!offers_files) return FALSE;
                     rec->drop_x = x;
                     rec->drop_y = y;
                     gtk_drag_get_data(widget, drag, uri_list, time);
                     g_signal_stop_emission_by_name(widget, "drag-drop");
                     return TRUE;
                   }),
                   raw);
  g_signal_connect(
      raw->view, "drag-data-received",
      G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint,
                     guint time, gpointer r) {
        auto* rec = static_cast<WindowRec*>(r);
        if (gtk_drag_get_source_widget(drag)) return;
        if (gtk_selection_data_get_target(data) != gdk_atom_intern_static_string("text/uri-list")) return;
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
        gtk_drag_finish(drag, TRUE, FALSE, time);
        g_signal_stop_emission_by_name(widget, "drag-data-received");
        rec->app->on_drop(rec, std::move(paths));
      }),
      raw);

  webkit_web_view_load_uri(raw->view, url.c_str());
  gtk_widget_show_all(raw->box);
  if (config.visible) {
    gtk_widget_show(raw->window);
    if (config.focused) gtk_window_present(GTK_WINDOW(raw->window));
  }
  return {};
}

gboolean GtkAppImpl::on_delete(WindowRec* rec) {
  WindowEvent event;
  event.label = rec->label;
  event.kind = WindowEvent::Kind::CloseRequested;
  deliver_window_event(event);
  return event.close_prevented() ? TRUE : FALSE;
}

void GtkAppImpl::request_close(WindowRec* rec) {
  if (!on_delete(rec)) gtk_widget_destroy(rec->window);
}

void GtkAppImpl::on_destroy(WindowRec* rec) {
  std::string label = rec->label;
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second.get() != rec) return;
  g_signal_handlers_disconnect_by_data(rec->window, rec);
  g_signal_handlers_disconnect_by_data(rec->view, rec);
  auto owned = std::move(it->second);
  windows_.erase(it);
  {
    std::lock_guard lock(labels_mutex_);
    labels_.erase(label);
  }
  listeners_.clear(label);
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
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);  // pages never open windows of their own
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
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
  if (event == WEBKIT_LOAD_COMMITTED) listeners_.clear(rec->label);
}

std::expected<void, Error> GtkAppImpl::window_do(std::string_view label, WindowOp op) {
  if (!has_window(label)) return std::unexpected(no_window(label));
  auto self = std::static_pointer_cast<GtkAppImpl>(shared_from_this());
  post_to_main([self, label = std::string(label), op] {
    WindowRec* rec = self->find(label);
    if (!rec) return;
    GtkWindow* window = GTK_WINDOW(rec->window);
    switch (op) {
      case WindowOp::Show:
        gtk_widget_show(rec->window);
        break;
      case WindowOp::Hide:
        gtk_widget_hide(rec->window);
        break;
      case WindowOp::Focus:
        gtk_widget_show(rec->window);
        gtk_window_present(window);
        gtk_widget_grab_focus(GTK_WIDGET(rec->view));
        break;
      case WindowOp::Unminimize:
        gtk_window_deiconify(window);
        break;
      case WindowOp::Close:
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
    gtk_window_resize(GTK_WINDOW(rec->window), width, height + menu_height);
  });
  return {};
}

std::expected<void, Error> GtkAppImpl::set_window_min_size(std::string_view label, int width, int height) {
  if (!has_window(label)) return std::unexpected(no_window(label));
  auto self = std::static_pointer_cast<GtkAppImpl>(shared_from_this());
  post_to_main([self, label = std::string(label), width, height] {
    if (WindowRec* rec = self->find(label)) gtk_widget_set_size_request(GTK_WIDGET(rec->view), width, height);
  });
  return {};
}

namespace {
struct SnapshotJob {
  cairo_surface_t* frame;  // the window as GTK drew it (menu bar, borders)
  int view_x;
  int view_y;
  std::function<void(std::optional<Bytes>)> done;
};
}  // namespace

void GtkAppImpl::snapshot(std::string_view label, std::function<void(std::optional<Bytes>)> done) {
  auto self = std::static_pointer_cast<GtkAppImpl>(shared_from_this());
  post_to_main([self, label = std::string(label), done = std::move(done)]() mutable {
    WindowRec* rec = self->find(label);
    GdkWindow* window = rec ? gtk_widget_get_window(rec->window) : nullptr;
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
    gtk_widget_translate_coordinates(GTK_WIDGET(rec->view), rec->window, 0, 0, &x, &y);
    auto* job = new SnapshotJob{frame, x, y, std::move(done)};
    webkit_web_view_get_snapshot(
        rec->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<SnapshotJob> job(static_cast<SnapshotJob*>(data));
          cairo_surface_t* page =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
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
  if (!is_valid_event_name(event)) return std::unexpected(Error{"invalid event name"});
  auto script = event_delivery_script(event, payload_json);
  if (!script) return std::unexpected(Error{"the event payload is not JSON"});
  if (!has_window(label)) return std::unexpected(no_window(label));
  auto self = std::static_pointer_cast<GtkAppImpl>(shared_from_this());
  post_to_main([self, label = std::string(label), event = std::string(event), script = std::move(*script)] {
    WindowRec* rec = self->find(label);
    if (!rec || !self->listeners_.has_listener(label, event)) return;
    webkit_web_view_evaluate_javascript(rec->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
  return {};
}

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

// ---------------------------------------------------------------------------
// Schemes

void GtkAppImpl::on_ipc_request(WebKitURISchemeRequest* request) {
  const std::vector<Header> cors = {{"Access-Control-Allow-Origin", context().app_origin()},
                                    {"Cache-Control", "no-store"}};
  auto fail = [&](int status, const std::string& text) {
    finish_request(request, status, "text/plain", cors, text.data(), text.size());
  };
  WindowRec* rec = find_view(webkit_uri_scheme_request_get_web_view(request));
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::string_view method_text = method ? method : "GET";
  if (!rec) return fail(403, "unknown window");
  if (method_text == "OPTIONS") {
    std::vector<Header> preflight = cors;
    preflight.emplace_back("Access-Control-Allow-Methods", "POST");
    preflight.emplace_back("Access-Control-Allow-Headers", "Content-Type");
    return finish_request(request, 204, "", preflight, "", 0);
  }
  if (method_text != "POST") return fail(405, "commands are called with POST");
  // Only the application's own pages may call commands.
  if (!is_app_page(webkit_web_view_get_uri(rec->view))) return fail(403, "not an application page");
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto name = decode_command_name(path ? path : "");
  if (!name) return fail(400, "invalid command name");
  std::string args = read_stream(webkit_uri_scheme_request_get_http_body(request));
  if (args.empty()) args = "{}";

  g_object_ref(request);
  auto self = std::static_pointer_cast<GtkAppImpl>(shared_from_this());
  CommandResponder responder([self, request, cors](CommandReply reply) {
    post_to_main([request, cors, reply = std::move(reply)] {
      if (const auto* json = std::get_if<JsonReply>(&reply)) {
        finish_request(request, 200, "application/json", cors, json->json.data(), json->json.size());
      } else if (const auto* bytes = std::get_if<BytesReply>(&reply)) {
        finish_request(request, 200, "application/octet-stream", cors, bytes->bytes.data(),
                       bytes->bytes.size());
      } else {
        const auto& error = std::get<ErrorReply>(reply);
        int status = error.status >= 400 && error.status <= 599 ? error.status : 400;
        finish_request(request, status, "text/plain", cors, error.message.data(), error.message.size());
      }
      g_object_unref(request);
    });
  });
  Invocation call{shared_from_this(), rec->label, std::move(*name), std::move(args), std::move(responder)};
  RouterHooks hooks{&listeners_, builder_.opener_plugin};
  route_command(builder_.commands, hooks, std::move(call));
}

void GtkAppImpl::on_asset_request(WebKitURISchemeRequest* request) {
  std::vector<Header> headers = {{"Content-Security-Policy", csp_},
                                 {"X-Content-Type-Options", "nosniff"},
                                 {"Cache-Control", "no-store"}};
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedDocument* document = context().find_document(path ? path : "/");
  if (!document && path && std::string_view(path) == "/") document = context().find_document("/index.html");
  if (!document) {
    std::string text = "not found";
    return finish_request(request, 404, "text/plain", headers, text.data(), text.size());
  }
  auto body = decompress_document(*document);
  if (!body) {
    std::string text = "damaged document";
    return finish_request(request, 500, "text/plain", headers, text.data(), text.size());
  }
  finish_request(request, 200, document_mime_type(document->path), headers, body->data(), body->size());
}

void GtkAppImpl::on_custom_request(const std::string& scheme, WebKitURISchemeRequest* request) {
  auto it = builder_.schemes.find(scheme);
  WindowRec* rec = find_view(webkit_uri_scheme_request_get_web_view(request));
  SchemeRequest req;
  req.label = rec ? rec->label : "";
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  req.method = method ? method : "GET";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  req.uri = uri ? uri : "";
  const char* path = webkit_uri_scheme_request_get_path(request);
  req.path = path && *path ? path : "/";
  req.headers = request_headers(request);
  std::string body = read_stream(webkit_uri_scheme_request_get_http_body(request));
  req.body.assign(body.begin(), body.end());
  g_object_ref(request);
  Responder responder([request](SchemeResponse response) {
    post_to_main([request, response = std::move(response)] {
      std::string content_type;
      std::vector<Header> headers;
      for (const auto& header : response.headers) {
        if (g_ascii_strcasecmp(header.first.c_str(), "content-type") == 0) {
          content_type = header.second;
        } else {
          headers.push_back(header);
        }
      }
      finish_request(request, response.status, content_type, headers, response.body.data(),
                     response.body.size());
      g_object_unref(request);
    });
  });
  it->second(std::move(req), std::move(responder));
}

std::optional<std::string> GtkAppImpl::media_base(std::string_view label) const {
  if (!media_server_) return std::nullopt;
  std::string base = media_server_->base_url(std::string(label));
  if (base.empty()) return std::nullopt;
  return base;
}

// ---------------------------------------------------------------------------
// Menus

std::expected<void, Error> GtkAppImpl::set_menu(MenuBar menu) {
  auto self = std::static_pointer_cast<GtkAppImpl>(shared_from_this());
  post_to_main([self, menu = std::move(menu)]() mutable {
    self->menu_ = std::move(menu);
    for (auto& [label, rec] : self->windows_) self->attach_menubar(rec.get());
  });
  return {};
}

void GtkAppImpl::attach_menubar(WindowRec* rec) {
  if (rec->menubar) {
    gtk_widget_destroy(rec->menubar);
    rec->menubar = nullptr;
  }
  rec->menu_widgets.clear();
  if (!menu_) return;
  rec->menubar = gtk_menu_bar_new();
  for (const auto& submenu : menu_->menus) {
    GtkWidget* top = gtk_menu_item_new_with_mnemonic(to_mnemonic(submenu.text).c_str());
    GtkWidget* shell = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(shell), rec->accel);
    fill_menu(shell, submenu.entries, rec);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), shell);
    gtk_menu_shell_append(GTK_MENU_SHELL(rec->menubar), top);
  }
  gtk_box_pack_start(GTK_BOX(rec->box), rec->menubar, FALSE, FALSE, 0);
  gtk_widget_show_all(rec->menubar);
}

void GtkAppImpl::fill_menu(GtkWidget* shell, const std::vector<MenuEntry>& entries, WindowRec* rec) {
  for (const auto& entry : entries) {
    GtkWidget* widget = nullptr;
    std::optional<std::string> accelerator;
    auto* binding = new ItemBinding{this, rec, {}, std::nullopt};
    if (const auto* item = std::get_if<MenuItemHandle>(&entry.value)) {
      const MenuItemHandle& handle = *item;
      if (handle->kind() == MenuItemKind::Check) {
        widget = gtk_check_menu_item_new_with_mnemonic(to_mnemonic(handle->text()).c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), handle->is_checked().value_or(false));
      } else {
        widget = gtk_menu_item_new_with_mnemonic(to_mnemonic(handle->text()).c_str());
      }
      gtk_widget_set_sensitive(widget, handle->is_enabled());
      accelerator = handle->accelerator();
      binding->item = handle;
      rec->menu_widgets.emplace_back(handle.get(), widget);
      std::weak_ptr<GtkAppImpl> weak_app = std::static_pointer_cast<GtkAppImpl>(shared_from_this());
      std::weak_ptr<MenuItem> weak_item = handle;
      handle->set_observer([weak_app, weak_item](const MenuItem&) {
        post_to_main([weak_app, weak_item] {
          auto app = weak_app.lock();
          auto item = weak_item.lock();
          if (app && item) app->refresh_item(item.get());
        });
      });
    } else if (std::holds_alternative<Separator>(entry.value)) {
      delete binding;
      gtk_menu_shell_append(GTK_MENU_SHELL(shell), gtk_separator_menu_item_new());
      continue;
    } else if (const auto* predefined = std::get_if<Predefined>(&entry.value)) {
      widget = gtk_menu_item_new_with_mnemonic(to_mnemonic(predefined_text(*predefined)).c_str());
      accelerator = predefined_accelerator(predefined->kind);
      binding->predefined = *predefined;
    } else if (const auto* submenu = std::get_if<Submenu>(&entry.value)) {
      delete binding;
      widget = gtk_menu_item_new_with_mnemonic(to_mnemonic(submenu->text).c_str());
      GtkWidget* inner = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(inner), rec->accel);
      fill_menu(inner, submenu->entries, rec);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), inner);
      gtk_menu_shell_append(GTK_MENU_SHELL(shell), widget);
      continue;
    }
    if (accelerator) {
      if (auto parsed = parse_accelerator(*accelerator)) {
        guint key = accelerator_key(*parsed);
        if (key != 0 && key != GDK_KEY_VoidSymbol) {
          gtk_widget_add_accelerator(widget, "activate", rec->accel, key, accelerator_mods(*parsed),
                                     GTK_ACCEL_VISIBLE);
        }
      }
    }
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(+[](GtkWidget* w, gpointer b) {
          auto* binding = static_cast<ItemBinding*>(b);
          binding->app->on_item_activate(binding, w);
        }),
        binding, +[](gpointer b, GClosure*) { delete static_cast<ItemBinding*>(b); }, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), widget);
  }
}

void GtkAppImpl::refresh_item(MenuItem* item) {
  updating_menu_ = true;
  for (auto& [label, rec] : windows_) {
    for (auto& [owner, widget] : rec->menu_widgets) {
      if (owner != item) continue;
      gtk_widget_set_sensitive(widget, item->is_enabled());
      if (auto checked = item->is_checked())
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), *checked);
    }
  }
  updating_menu_ = false;
}

void GtkAppImpl::on_item_activate(ItemBinding* binding, GtkWidget* widget) {
  if (updating_menu_) return;
  if (binding->predefined) {
    WebKitWebView* view = binding->rec->view;
    switch (binding->predefined->kind) {
      case PredefinedKind::Undo:
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_UNDO);
        break;
      case PredefinedKind::Redo:
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_REDO);
        break;
      case PredefinedKind::Cut:
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_CUT);
        break;
      case PredefinedKind::Copy:
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY);
        break;
      case PredefinedKind::Paste:
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE);
        break;
      case PredefinedKind::SelectAll:
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
        break;
      case PredefinedKind::Quit:
        if (on_run_event_) on_run_event_(shared_from_this(), RunEvent{RunEventKind::ExitRequested, 0});
        exit(0);
        break;
      case PredefinedKind::About:
        gtk_show_about_dialog(GTK_WINDOW(binding->rec->window), "program-name",
                              binding->predefined->about.name.c_str(), "version",
                              binding->predefined->about.version.c_str(), nullptr);
        break;
    }
    return;
  }
  auto item = binding->item.lock();
  if (!item) return;
  if (!item->is_enabled()) {
    // Disabled from another thread while the widget's update was still on its
    // way here: the click does not count, and the widget catches up now.
    refresh_item(item.get());
    return;
  }
  if (item->kind() == MenuItemKind::Check) {
    bool active = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget));
    item->record_checked(active);
    // Keep the same item in other windows in step.
    updating_menu_ = true;
    for (auto& [label, rec] : windows_) {
      for (auto& [owner, other] : rec->menu_widgets) {
        if (owner == item.get() && other != widget) {
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(other), active);
        }
      }
    }
    updating_menu_ = false;
  }
  deliver_menu_event(item->id());
}

// ---------------------------------------------------------------------------
// Plugins

GtkWindow* GtkAppImpl::parent_for(const std::optional<std::string>& label) const {
  WindowRec* rec = label ? find(*label) : nullptr;
  if (!rec) rec = find("main");
  return rec ? GTK_WINDOW(rec->window) : nullptr;
}

void GtkAppImpl::file_dialog(bool save, FileDialogOptions options,
                             std::function<void(std::optional<std::string>)> done) {
  auto self = std::static_pointer_cast<GtkAppImpl>(shared_from_this());
  post_to_main([self, save, options = std::move(options), done = std::move(done)] {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        options.title.c_str(), self->parent_for(options.parent_label),
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
        save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!options.default_name.empty())
        gtk_file_chooser_set_current_name(chooser, options.default_name.c_str());
    }
    for (const auto& filter : options.filters) {
      GtkFileFilter* f = gtk_file_filter_new();
      gtk_file_filter_set_name(f, filter.name.c_str());
      for (const auto& ext : filter.extensions) gtk_file_filter_add_pattern(f, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(chooser, f);
    }
    auto* callback = new std::function<void(std::optional<std::string>)>(done);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
          auto* cb = static_cast<std::function<void(std::optional<std::string>)>*>(data);
          std::optional<std::string> path;
          if (response == GTK_RESPONSE_ACCEPT) {
            if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
              path = file;
              g_free(file);
            }
          }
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
    GtkWidget* dialog =
        gtk_message_dialog_new(self->parent_for(options.parent_label),
                               GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                               GTK_BUTTONS_NONE, "%s", options.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), options.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.c_str(), GTK_RESPONSE_OK);
    auto* callback = new std::function<void(bool)>(done);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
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
  std::string text(url);
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return std::unexpected(Error{message});
  }
  return {};
}

// ---------------------------------------------------------------------------

namespace {
class GtkRunner final : public Runner {
 public:
  explicit GtkRunner(std::shared_ptr<GtkAppImpl> app) : app_(std::move(app)) {}
  std::expected<int, Error> run(RunEventHandler on_run_event) override {
    return app_->run(std::move(on_run_event));
  }

 private:
  std::shared_ptr<GtkAppImpl> app_;
};
}  // namespace

std::expected<std::unique_ptr<Runner>, Error> build_app(AppBuilder builder,
                                                        std::shared_ptr<const AppContext> context,
                                                        std::vector<std::string> args) {
  if (args.empty()) args.push_back(context->package_name);
  auto app = std::make_shared<GtkAppImpl>(std::move(builder), std::move(context), std::move(args));
  auto ready = app->init();
  if (!ready) return std::unexpected(ready.error());
  return std::make_unique<GtkRunner>(std::move(app));
}

}  // namespace tarnix::framework::gtk
