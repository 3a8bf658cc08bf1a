#pragma once
// Private to the GTK implementation: the application class and the records its
// files share. Each gtk_*.cpp file holds one part of the class (start-up,
// windows, window operations and page scripts, schemes, menus, dialogs).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "framework/api/app.hpp"
#include "framework/api/router.hpp"
#include "framework/gtk/arrival_order.hpp"
#include "framework/gtk/body_uploads.hpp"
#include "framework/gtk/event_payloads.hpp"
#include "framework/gtk/loop_steps.hpp"
#include "framework/gtk/main_thread.hpp"
#include "framework/gtk/media_server.hpp"

namespace tarnix::framework::gtk {

class GtkAppImpl;

// The page interface fetches a large event's payload with this command name.
inline constexpr std::string_view kEventPayloadCommand = "plugin:event|payload";
// The content type of a command reply that is a token for a large JSON reply
// waiting in the payload store, read the way a large event's payload is.
inline constexpr std::string_view kTokenReplyType = "application/x-tarnix-payload-token";
// The content type of a large binary reply's token: its payload is the bytes'
// base64 text, read through the channel as a JSON reply's text is; a scheme
// response would hand the page its bytes in 8 KB steps (seconds for a photo).
inline constexpr std::string_view kBytesTokenReplyType = "application/x-tarnix-bytes-token";
// WebKit's script message channel that carries large event payloads to the
// page (see gtk_channel.cpp), and the size of one part sent through it: each
// part costs the main loop a few copies into memory WebKit has just taken,
// and a first write to such memory is slow on a virtual machine.
inline constexpr const char* kChannelName = "tarnixBridge";
inline constexpr std::size_t kChannelPayloadPart = 256 * 1024;

struct WindowRec {
  GtkAppImpl* app = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  WebKitWebView* view = nullptr;
  // The window's key for the message channel, known only to its page interface.
  std::string channel_key;
  GtkWidget* menubar = nullptr;
  bool shows_menu_bar = true;
  GtkAccelGroup* accel = nullptr;
  std::function<bool(const std::string&)> guard;
  std::vector<std::pair<MenuItem*, GtkWidget*>> menu_widgets;
  double drop_x = 0;
  double drop_y = 0;
  // The drop from outside whose file list was asked for.
  GdkDragContext* drop_drag = nullptr;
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
  using App::emit_to;
  std::expected<void, Error> emit_to(std::string_view label, std::string_view event,
                                     std::string_view payload_json) override;
  std::expected<void, Error> emit_to(std::string_view label, std::string_view event,
                                     std::string&& payload_json) override;
  std::expected<void, Error> eval(std::string_view label, std::string_view script) override;
  std::expected<void, Error> set_menu(MenuBar menu) override;
  void pick_file(FileDialogOptions options, std::function<void(std::optional<std::string>)> done) override;
  void save_file(FileDialogOptions options, std::function<void(std::optional<std::string>)> done) override;
  void message(MessageDialogOptions options, std::function<void(bool ok)> done) override;
  std::expected<void, Error> open_url(std::string_view url) override;
  std::optional<std::string> media_base(std::string_view label) const override;
  void snapshot(std::string_view label, std::function<void(std::optional<Bytes>)> done) override;
  void exit(int code) override;
  void run_on_ui_thread(std::function<void()> work) override;

  // Signal handlers (UI thread).
  int on_command_line(GApplicationCommandLine* command_line);
  void on_ipc_request(WebKitURISchemeRequest* request);
  void on_asset_request(WebKitURISchemeRequest* request);
  // Routes a command whose body has been read (main loop).
  void route_ipc_body(WebKitURISchemeRequest* request, const std::vector<Header>& cors,
                      const std::string& label, WebKitWebView* view, std::string name,
                      const UploadQuery& query, std::optional<std::string> body);
  void on_custom_request(const std::string& scheme, WebKitURISchemeRequest* request);
  // A message on the channel: the page reads a part of an event payload.
  void on_channel_message(WebKitUserContentManager* manager, JSCValue* message,
                          WebKitScriptMessageReply* reply);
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
  // A large event: the checks made before its text is taken, then its road.
  std::expected<void, Error> check_token_event(std::string_view label, std::string_view payload_json) const;
  void post_token_event(std::string_view label, std::string_view event, PayloadText payload);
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
  EventPayloads event_payloads_;
  // Reading and sending the parts of large payloads through the channel.
  LoopSteps channel_steps_;
  BodyUploads uploads_;     // UI thread only
  ArrivalOrder ipc_order_;  // UI thread only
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

}  // namespace tarnix::framework::gtk
