#pragma once
// The application handle of the web-view framework: windows by label, menus,
// commands, events, page scripts, dialogs, the link opener and managed state.
// Every operation may be called from any thread unless it says otherwise; the
// implementation carries the work to its UI thread and never makes the caller
// wait for it.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "framework/api/context.hpp"
#include "framework/api/menu.hpp"
#include "framework/api/types.hpp"

namespace tarnix::framework {

class App;
using AppHandle = std::shared_ptr<App>;

struct WindowConfig {
  std::string label;
  std::string document = "index.html";  // path under the asset protocol
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool visible = true;
  // Not visible: mapped far outside the screen, never taking focus and with no
  // taskbar entry. A view that is never mapped runs no animation frames.
  bool off_screen = false;
  bool focused = true;
  bool resizable = true;
  bool dark_theme = false;
  // The label of the window this one belongs to, or empty: the window then
  // stays above that one and opens centred over it.
  std::string parent;
  // Whether the window shows the application's menu bar.
  bool menu_bar = true;
  // The label of an open window whose web process this window's page shares,
  // or empty for a process of its own. Starting a web process is most of a new
  // window's wait; pages that share one also share its crashes and its busy
  // moments, so only pages that see nothing the other does not are paired.
  std::string share_process_with;
  // Asked for every navigation of the window's web view (the first load
  // included); false refuses it. Without a guard only the app origin passes.
  std::function<bool(const std::string& url)> navigation_guard;
};

enum class WindowOp { Show, Hide, Focus, Unminimize, Close, Destroy };

struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed, Focused, DragDrop };
  std::string label;
  Kind kind = Kind::Focused;
  bool focused = false;            // Focused: gained (true) or lost (false)
  std::vector<std::string> paths;  // DragDrop: local file paths
  double x = 0;                    // DragDrop: position in logical pixels
  double y = 0;

  // CloseRequested only: keeps the window open.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  bool close_prevented_ = false;
};

enum class RunEventKind { Ready, ExitRequested, Exit };
struct RunEvent {
  RunEventKind kind;
  int exit_code = 0;
  // ExitRequested only: set by the handler to keep the event loop running
  // (the application then ends on its own terms, e.g. after a close flow).
  bool exit_prevented = false;
};

// Hands a command's reply back to the page. Callable once, from any thread.
class CommandResponder {
 public:
  using Sink = std::function<void(CommandReply)>;
  CommandResponder() = default;
  explicit CommandResponder(Sink sink);
  void reply(CommandReply reply) const;
  void json(std::string text) const { reply(JsonReply{std::move(text)}); }
  void bytes(Bytes data) const { reply(BytesReply{std::move(data)}); }
  void error(std::string message, int status = 400) const { reply(ErrorReply{std::move(message), status}); }
  bool answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// One command call from a page. The label is that of the window whose web view
// made the call; pages cannot choose it.
struct Invocation {
  AppHandle app;
  std::string label;
  std::string name;
  std::string args;  // JSON text of the arguments object
  CommandResponder responder;
};

// Returns true when it took the command (and will answer through the
// responder), false for an unknown name.
using CommandDispatcher = std::function<bool(Invocation&)>;

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots
};

struct FileDialogOptions {
  std::string title;
  std::vector<FileFilter> filters;
  std::string default_name;  // save dialog only
  std::optional<std::string> parent_label;
};

enum class MessageKind { Info, Warning, Error };

struct MessageDialogOptions {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::Info;
  std::string ok_label = "OK";
  std::string cancel_label = "Cancel";
  std::optional<std::string> parent_label;
  // A line under the message that says what the answer does; none when empty.
  std::string detail;
  // Enter (and the first focus) takes the cancel button unless this is set.
  bool ok_is_default = false;
};

class App : public std::enable_shared_from_this<App> {
 public:
  virtual ~App() = default;

  const AppContext& context() const { return *context_; }

  // Windows. create_window runs on the UI thread only (setup hook, command
  // bodies on the UI thread, posted work).
  virtual std::expected<void, Error> create_window(const WindowConfig& config) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual std::expected<void, Error> window_do(std::string_view label, WindowOp op) = 0;
  virtual std::expected<void, Error> set_window_title(std::string_view label, std::string title) = 0;
  virtual std::expected<void, Error> set_window_size(std::string_view label, int width, int height) = 0;
  virtual std::expected<void, Error> set_window_min_size(std::string_view label, int width, int height) = 0;

  // Events and page scripts. The payload is a JSON text; it reaches the page
  // as a JSON literal, never as spliced script text.
  virtual std::expected<void, Error> emit_to(std::string_view label, std::string_view event,
                                             std::string_view payload_json) = 0;
  // The same, taking the caller's text over instead of copying it: a payload
  // of many megabytes built to be sent once then costs no second copy. The
  // text is taken only when the event is accepted; a refused one leaves it
  // with the caller.
  virtual std::expected<void, Error> emit_to(std::string_view label, std::string_view event,
                                             std::string&& payload_json) = 0;
  // A literal payload ("null") is a view, not a string to take over.
  std::expected<void, Error> emit_to(std::string_view label, std::string_view event,
                                     const char* payload_json) {
    return emit_to(label, event, std::string_view(payload_json));
  }
  std::expected<void, Error> emit(std::string_view event, std::string_view payload_json);
  virtual std::expected<void, Error> eval(std::string_view label, std::string_view script) = 0;

  // Menus.
  std::expected<MenuItemHandle, Error> create_item(std::string id, std::string text,
                                                   std::optional<std::string> accelerator, bool enabled);
  std::expected<MenuItemHandle, Error> create_check_item(std::string id, std::string text,
                                                         std::optional<std::string> accelerator, bool enabled,
                                                         bool checked);
  virtual std::expected<void, Error> set_menu(MenuBar menu) = 0;
  void on_menu_event(std::function<void(const AppHandle&, const std::string& id)> handler);

  // Plugins.
  virtual void pick_file(FileDialogOptions options, std::function<void(std::optional<std::string>)> done) = 0;
  virtual void save_file(FileDialogOptions options, std::function<void(std::optional<std::string>)> done) = 0;
  virtual void message(MessageDialogOptions options, std::function<void(bool ok)> done) = 0;
  virtual std::expected<void, Error> open_url(std::string_view url) = 0;

  // The loopback media road: base URL ("http://127.0.0.1:<port>/<token>/") for
  // one window, nullopt without a media handler or window.
  virtual std::optional<std::string> media_base(std::string_view label) const = 0;

  // The per-application local data folder ($XDG_DATA_HOME/<identifier>).
  std::expected<std::filesystem::path, Error> app_local_data_dir() const;

  // A PNG image of a window as it shows now; nullopt when it cannot be taken.
  virtual void snapshot(std::string_view label, std::function<void(std::optional<Bytes>)> done) = 0;

  // Runs the work on the UI thread without waiting for it. Implementations
  // without a UI thread of their own run it at once.
  virtual void run_on_ui_thread(std::function<void()> work) { work(); }

  // Ends the event loop; Exit is delivered with the code.
  virtual void exit(int code) = 0;

  // Managed state, one value per type.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    state_[std::type_index(typeid(T))] = std::move(value);
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    return it == state_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 protected:
  explicit App(std::shared_ptr<const AppContext> context) : context_(std::move(context)) {}
  void deliver_menu_event(const std::string& id);

 private:
  std::shared_ptr<const AppContext> context_;
  mutable std::mutex state_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
  std::mutex menu_handler_mutex_;
  std::function<void(const AppHandle&, const std::string&)> menu_handler_;
};

// Everything the program hands the framework before the application is built.
struct AppBuilder {
  bool single_instance = false;
  std::function<void(const AppHandle&, std::vector<std::string> args, std::string cwd)> on_second_instance;
  bool dialog_plugin = false;
  bool opener_plugin = false;
  CommandDispatcher commands;
  std::function<std::expected<void, Error>(const AppHandle&)> setup;
  std::function<void(const AppHandle&, WindowEvent&)> window_events;
  std::map<std::string, SchemeHandler> schemes;  // asynchronous custom URI schemes
  SchemeHandler media_handler;                   // served through the loopback media road
};

using RunEventHandler = std::function<void(const AppHandle&, RunEvent&)>;

// A built application, ready to run its event loop on the calling thread.
class Runner {
 public:
  virtual ~Runner() = default;
  // Runs until the loop ends. Returns the exit code, or the setup hook's error.
  virtual std::expected<int, Error> run(RunEventHandler on_run_event) = 0;
};

}  // namespace tarnix::framework
