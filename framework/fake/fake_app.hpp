#pragma once
// An in-memory implementation of the framework for unit tests: windows, menus,
// dialogs and pages are records that a test drives and inspects. Commands and
// events take the same road as in the real implementation.

#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/api/app.hpp"
#include "framework/api/router.hpp"

namespace tarnix::framework::fake {

struct FakeWindow {
  WindowConfig config;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  int focus_requests = 0;
};

struct DeliveredEvent {
  std::string event;
  std::string payload;  // JSON text as the page received it
};

class FakeApp final : public App {
 public:
  static std::shared_ptr<FakeApp> build(AppBuilder builder, std::shared_ptr<const AppContext> context);

  // Runs the setup hook and delivers Ready (as the real event loop does).
  std::expected<void, Error> start(RunEventHandler on_run_event = {});

  // A page of the window `label` calls a command.
  std::future<CommandReply> invoke(const std::string& label, const std::string& name,
                                   const std::string& args);
  CommandReply invoke_and_wait(const std::string& label, const std::string& name, const std::string& args,
                               std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // What reached the page of a window (only events it listens to).
  std::vector<DeliveredEvent> events(const std::string& label) const;
  std::vector<std::string> scripts(const std::string& label) const;
  std::optional<FakeWindow> window(const std::string& label) const;
  std::optional<MenuBar> menu() const;

  // The user clicks a menu item: check items toggle first, then the handler runs.
  void click_menu(const std::string& id);
  // The user (or the system) acts on a window; returns the event after the handler saw it.
  WindowEvent request_close(const std::string& label);
  void send_focus(const std::string& label, bool focused);
  void send_drop(const std::string& label, std::vector<std::string> paths, double x, double y);
  void start_second_instance(std::vector<std::string> args, std::string cwd);

  // A web view of `label` requests a custom scheme URL / the media road.
  std::future<SchemeResponse> request_scheme(const std::string& scheme, SchemeRequest request);
  std::future<SchemeResponse> request_media(SchemeRequest request);

  // Dialog answers, taken in order; an empty queue answers "cancelled".
  void queue_file_answer(std::optional<std::string> path);
  void queue_message_answer(bool ok);
  std::vector<MessageDialogOptions> shown_messages() const;
  std::vector<FileDialogOptions> shown_file_dialogs() const;
  std::vector<std::string> opened_urls() const;
  void fail_open_url(std::optional<std::string> message);

  std::optional<int> exit_code() const;

  // App
  std::expected<void, Error> create_window(const WindowConfig& config) override;
  bool has_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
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

 private:
  FakeApp(AppBuilder builder, std::shared_ptr<const AppContext> context);
  void deliver_window_event(WindowEvent& event);
  void remove_window(const std::string& label);

  AppBuilder builder_;
  RunEventHandler on_run_event_;
  ListenerRegistry listeners_;
  mutable std::mutex mutex_;
  std::map<std::string, FakeWindow, std::less<>> windows_;
  std::map<std::string, std::vector<DeliveredEvent>, std::less<>> events_;
  std::map<std::string, std::vector<std::string>, std::less<>> scripts_;
  std::optional<MenuBar> menu_;
  std::deque<std::optional<std::string>> file_answers_;
  std::deque<bool> message_answers_;
  std::vector<MessageDialogOptions> messages_;
  std::vector<FileDialogOptions> file_dialogs_;
  std::vector<std::string> opened_urls_;
  std::optional<std::string> open_url_failure_;
  std::optional<int> exit_code_;
};

}  // namespace tarnix::framework::fake
