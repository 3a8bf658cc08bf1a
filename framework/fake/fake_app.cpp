/*
 * Plays both sides of an application in memory: a test acts as user and page, while the program
 * under test calls the App methods. Page calls go through route_command, which fills listeners_,
 * and emit_to consults that registry before it records an event. The records behind the getters
 * are guarded by mutex_, which is not recursive, so methods that lock must not be called with it
 * held. Window-event, dialog and run-event callbacks are called after the lock is released, so
 * they can call back into the app.
 */
#include "framework/fake/fake_app.hpp"

namespace tarnix::framework::fake {

namespace {
Error no_window(std::string_view label) {
  return Error{"window \"" + std::string(label) + "\" not found"};
}

// Searches depth first in menu order and returns the first item with this id, or null. A submenu
// is only descended into; its own entry is never the result.
MenuItemHandle find_item(const std::vector<MenuEntry>& entries, const std::string& id) {
  for (const auto& entry : entries) {
    if (const auto* item = std::get_if<MenuItemHandle>(&entry.value); item && (*item)->id() == id)
      return *item;
    if (const auto* sub = std::get_if<Submenu>(&entry.value)) {
      if (auto found = find_item(sub->entries, id)) return found;
    }
  }
  return nullptr;
}
}  // namespace

FakeApp::FakeApp(AppBuilder builder, std::shared_ptr<const AppContext> context)
    : App(std::move(context)), builder_(std::move(builder)) {}

// The constructor is private, so std::make_shared cannot reach it. The object has to be owned by a
// shared_ptr because start, invoke and the event paths call shared_from_this().
std::shared_ptr<FakeApp> FakeApp::build(AppBuilder builder, std::shared_ptr<const AppContext> context) {
  return std::shared_ptr<FakeApp>(new FakeApp(std::move(builder), std::move(context)));
}

std::expected<void, Error> FakeApp::start(RunEventHandler on_run_event) {
  // Stored before setup runs, so an exit() called from the setup hook already reaches the handler.
  // A failing setup returns its error and Ready is not delivered.
  on_run_event_ = std::move(on_run_event);
  auto self = shared_from_this();
  if (builder_.setup) {
    auto result = builder_.setup(self);
    if (!result) return result;
  }
  if (on_run_event_) {
    RunEvent ready{RunEventKind::Ready};
    on_run_event_(self, ready);
  }
  return {};
}

// Routing runs on the calling thread, but the answer may come later. The responder's callback
// shares ownership of the promise, so it stays alive after this method returns.
std::future<CommandReply> FakeApp::invoke(const std::string& label, const std::string& name,
                                          const std::string& args) {
  auto promise = std::make_shared<std::promise<CommandReply>>();
  auto future = promise->get_future();
  Invocation call{shared_from_this(), label, name, args,
                  CommandResponder([promise](CommandReply reply) { promise->set_value(std::move(reply)); })};
  RouterHooks hooks{&listeners_, builder_.opener_plugin};
  route_command(builder_.commands, hooks, std::move(call));
  return future;
}

// A timeout gives status 0, which sets it apart from the router's own 403, 404 and 500 answers.
// Dropping the future then does not block, and a late reply still has its promise to write to.
CommandReply FakeApp::invoke_and_wait(const std::string& label, const std::string& name,
                                      const std::string& args, std::chrono::milliseconds timeout) {
  auto future = invoke(label, name, args);
  if (future.wait_for(timeout) != std::future_status::ready) {
    return ErrorReply{"fake: no reply within the time limit", 0};
  }
  return future.get();
}

// Returns a copy, so the caller can read it without the lock. Removing a window does not erase its
// events or scripts: they stay readable afterwards, and a new window with the same label adds to
// the same lists.
std::vector<DeliveredEvent> FakeApp::events(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = events_.find(label);
  return it == events_.end() ? std::vector<DeliveredEvent>{} : it->second;
}

std::vector<std::string> FakeApp::scripts(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = scripts_.find(label);
  return it == scripts_.end() ? std::vector<std::string>{} : it->second;
}

// A copy of the record at this moment; later changes do not show in it. Nullopt once the window is
// removed.
std::optional<FakeWindow> FakeApp::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::optional<MenuBar> FakeApp::menu() const {
  std::lock_guard lock(mutex_);
  return menu_;
}

// Unknown ids and disabled items do nothing. The item is looked up under the lock but toggled and
// reported outside it, since the menu handler may call back into the app.
void FakeApp::click_menu(const std::string& id) {
  MenuItemHandle item;
  {
    std::lock_guard lock(mutex_);
    if (!menu_) return;
    for (const auto& submenu : menu_->menus) {
      if ((item = find_item(submenu.entries, id))) break;
    }
  }
  if (!item || !item->is_enabled()) return;
  // Items without a check state yield an empty optional and are left alone. An unchecked item is
  // recorded as checked here, so the handler already reads the new state.
  if (auto checked = item->is_checked()) item->record_checked(!*checked);
  deliver_menu_event(id);
}

// Passed by reference so that request_close can read from the same event whether the handler
// prevented the close.
void FakeApp::deliver_window_event(WindowEvent& event) {
  if (builder_.window_events) builder_.window_events(shared_from_this(), event);
}

// For an unknown label the event comes back without the handler having seen it. Unless the handler
// prevents the close, the window is removed, which sends a second event, Destroyed.
WindowEvent FakeApp::request_close(const std::string& label) {
  WindowEvent event;
  event.label = label;
  event.kind = WindowEvent::Kind::CloseRequested;
  if (!has_window(label)) return event;
  deliver_window_event(event);
  // If the handler has already destroyed the window itself, remove_window finds nothing to erase
  // and sends no second Destroyed.
  if (!event.close_prevented()) remove_window(label);
  return event;
}

// Changes only this window's flag: focusing one window does not take the focus flag from another.
// The record is updated before the handler runs, so window() agrees with the event.
void FakeApp::send_focus(const std::string& label, bool focused) {
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    it->second.focused = focused;
  }
  WindowEvent event;
  event.label = label;
  event.kind = WindowEvent::Kind::Focused;
  event.focused = focused;
  deliver_window_event(event);
}

// Goes straight to the handler; no window record is looked up or changed.
void FakeApp::send_drop(const std::string& label, std::vector<std::string> paths, double x, double y) {
  WindowEvent event;
  event.label = label;
  event.kind = WindowEvent::Kind::DragDrop;
  event.paths = std::move(paths);
  event.x = x;
  event.y = y;
  deliver_window_event(event);
}

// Ignored unless the builder both asks for a single instance and has a handler for it.
void FakeApp::start_second_instance(std::vector<std::string> args, std::string cwd) {
  if (builder_.single_instance && builder_.on_second_instance) {
    builder_.on_second_instance(shared_from_this(), std::move(args), std::move(cwd));
  }
}

// An unregistered scheme answers 404. If the handler drops its responder without answering, the
// future receives the 500 sent when the last copy goes away, so a waiting test does not hang on
// it.
std::future<SchemeResponse> FakeApp::request_scheme(const std::string& scheme, SchemeRequest request) {
  auto promise = std::make_shared<std::promise<SchemeResponse>>();
  auto future = promise->get_future();
  Responder responder([promise](SchemeResponse response) { promise->set_value(std::move(response)); });
  auto it = builder_.schemes.find(scheme);
  if (it == builder_.schemes.end()) {
    responder.respond(SchemeResponse{404, {}, {}, {}});
  } else {
    it->second(std::move(request), responder);
  }
  return future;
}

// Without a media handler this answers 404, matching media_base, which then offers no base.
std::future<SchemeResponse> FakeApp::request_media(SchemeRequest request) {
  auto promise = std::make_shared<std::promise<SchemeResponse>>();
  auto future = promise->get_future();
  Responder responder([promise](SchemeResponse response) { promise->set_value(std::move(response)); });
  if (!builder_.media_handler) {
    responder.respond(SchemeResponse{404, {}, {}, {}});
  } else {
    builder_.media_handler(std::move(request), responder);
  }
  return future;
}

// A queued nullopt is a cancel that keeps its place: after queueing "a", nullopt, "b", the second
// dialog is cancelled and the third gets "b". Open and save dialogs draw from this one queue.
void FakeApp::queue_file_answer(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  file_answers_.push_back(std::move(path));
}

void FakeApp::queue_message_answer(bool ok) {
  std::lock_guard lock(mutex_);
  message_answers_.push_back(ok);
}

std::vector<MessageDialogOptions> FakeApp::shown_messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

// Holds open and save dialogs together, in the order they were requested.
std::vector<FileDialogOptions> FakeApp::shown_file_dialogs() const {
  std::lock_guard lock(mutex_);
  return file_dialogs_;
}

std::vector<std::string> FakeApp::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_urls_;
}

// The failure stays in force for later open_url calls until nullopt is passed. An empty message
// still counts as a failure.
void FakeApp::fail_open_url(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  open_url_failure_ = std::move(message);
}

std::optional<int> FakeApp::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

// Every check comes before the record is made, so a refused window leaves nothing behind.
std::expected<void, Error> FakeApp::create_window(const WindowConfig& config) {
  std::lock_guard lock(mutex_);
  if (config.label.empty()) return std::unexpected(Error{"a window needs a label"});
  if (windows_.contains(config.label)) {
    return std::unexpected(Error{"a window with label \"" + config.label + "\" already exists"});
  }
  // The guard sees the full address: the document "index.html" is passed as the app origin
  // followed by "/index.html".
  if (config.navigation_guard && !config.navigation_guard(context().app_origin() + "/" + config.document)) {
    return std::unexpected(Error{"the navigation guard refused the window's document"});
  }
  FakeWindow window;
  window.config = config;
  window.title = config.title;
  window.width = config.width;
  window.height = config.height;
  window.min_width = config.min_width;
  window.min_height = config.min_height;
  window.visible = config.visible;
  // A window created hidden does not start focused, even if its config asks for focus.
  window.focused = config.visible && config.focused;
  windows_.emplace(config.label, std::move(window));
  return {};
}

// Takes mutex_ itself, so callers such as emit_to must ask before they lock.
bool FakeApp::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.find(label) != windows_.end();
}

// Labels come in the map's sorted order, not in order of creation.
std::vector<std::string> FakeApp::window_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

void FakeApp::remove_window(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    // Erasing nothing means the window is already gone; returning here keeps Destroyed to one per
    // window.
    if (windows_.erase(label) == 0) return;
  }
  // Cleared before Destroyed goes out, when has_window is already false for this label.
  listeners_.clear(label);
  WindowEvent event;
  event.label = label;
  event.kind = WindowEvent::Kind::Destroyed;
  deliver_window_event(event);
}

std::expected<void, Error> FakeApp::window_do(std::string_view label, WindowOp op) {
  // Close and Destroy are handled before the lock below because they lock for themselves and run
  // the window handler. Close succeeds even when the handler prevents it; Destroy skips
  // CloseRequested and cannot be prevented.
  if (op == WindowOp::Close) {
    if (!has_window(label)) return std::unexpected(no_window(label));
    request_close(std::string(label));
    return {};
  }
  if (op == WindowOp::Destroy) {
    if (!has_window(label)) return std::unexpected(no_window(label));
    remove_window(std::string(label));
    return {};
  }
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(no_window(label));
  auto& w = it->second;
  switch (op) {
    case WindowOp::Show:
      w.visible = true;
      break;
    case WindowOp::Hide:
      w.visible = false;
      w.focused = false;
      break;
    case WindowOp::Focus:
      w.focused = true;
      // Counts repeated requests, which the focused flag alone would not show.
      ++w.focus_requests;
      break;
    case WindowOp::Unminimize:
      w.minimized = false;
      break;
    // Operations without a modelled state succeed and change nothing, provided the window exists.
    default:
      break;
  }
  return {};
}

std::expected<void, Error> FakeApp::set_window_title(std::string_view label, std::string title) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(no_window(label));
  it->second.title = std::move(title);
  return {};
}

std::expected<void, Error> FakeApp::set_window_size(std::string_view label, int width, int height) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(no_window(label));
  it->second.width = width;
  it->second.height = height;
  return {};
}

// Only records the minimum; the current width and height are not raised to meet it.
std::expected<void, Error> FakeApp::set_window_min_size(std::string_view label, int width, int height) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(no_window(label));
  it->second.min_width = width;
  it->second.min_height = height;
  return {};
}

// Name and payload are checked first, so a bad payload fails even when nobody listens.
std::expected<void, Error> FakeApp::emit_to(std::string_view label, std::string_view event,
                                            std::string_view payload_json) {
  if (!is_valid_event_name(event)) return std::unexpected(Error{"invalid event name"});
  auto payload = json_literal(payload_json);
  if (!payload) return std::unexpected(Error{"the event payload is not JSON"});
  if (!has_window(label)) return std::unexpected(no_window(label));
  // An event without a listener is a success that leaves no record, so events() shows just what
  // the page would have received.
  if (!listeners_.has_listener(label, event)) return {};
  std::lock_guard lock(mutex_);
  events_[std::string(label)].push_back(DeliveredEvent{std::string(event), *payload});
  return {};
}

std::expected<void, Error> FakeApp::emit_to(std::string_view label, std::string_view event,
                                            std::string&& payload_json) {
  // The page gets a normalised literal either way; taking the text only
  // leaves the caller's string empty once the event is accepted.
  auto sent = emit_to(label, event, std::string_view(payload_json));
  // Swapping with a temporary also gives up the string's buffer. After an error the caller's text
  // is left intact.
  if (sent) std::string().swap(payload_json);
  return sent;
}

// The script is recorded and not run; events sent with emit_to do not appear among the scripts.
std::expected<void, Error> FakeApp::eval(std::string_view label, std::string_view script) {
  std::lock_guard lock(mutex_);
  if (windows_.find(label) == windows_.end()) return std::unexpected(no_window(label));
  scripts_[std::string(label)].emplace_back(script);
  return {};
}

std::expected<void, Error> FakeApp::set_menu(MenuBar menu) {
  std::lock_guard lock(mutex_);
  menu_ = std::move(menu);
  return {};
}

// Calls done before returning, with the next queued answer. The request is recorded first, so the
// callback can already see it in shown_file_dialogs().
void FakeApp::pick_file(FileDialogOptions options, std::function<void(std::optional<std::string>)> done) {
  std::optional<std::string> answer;
  {
    std::lock_guard lock(mutex_);
    file_dialogs_.push_back(std::move(options));
    if (!file_answers_.empty()) {
      answer = file_answers_.front();
      file_answers_.pop_front();
    }
  }
  done(std::move(answer));
}

void FakeApp::save_file(FileDialogOptions options, std::function<void(std::optional<std::string>)> done) {
  pick_file(std::move(options), std::move(done));
}

// With no queued answer the result is false. As in pick_file, done runs synchronously and outside
// the lock, so it can open another dialog.
void FakeApp::message(MessageDialogOptions options, std::function<void(bool ok)> done) {
  bool answer = false;
  {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(options));
    if (!message_answers_.empty()) {
      answer = message_answers_.front();
      message_answers_.pop_front();
    }
  }
  done(answer);
}

// A set failure is returned before the URL is recorded, so opened_urls() lists only successful
// calls. Through the opener command a page sees that failure as a 500.
std::expected<void, Error> FakeApp::open_url(std::string_view url) {
  std::lock_guard lock(mutex_);
  if (open_url_failure_) return std::unexpected(Error{*open_url_failure_});
  opened_urls_.emplace_back(url);
  return {};
}

// The label is part of the base, so windows get different ones: "main" gives a path ending in
// "/fake-main/".
std::optional<std::string> FakeApp::media_base(std::string_view label) const {
  if (!builder_.media_handler || !has_window(label)) return std::nullopt;
  return "http://127.0.0.1:1/fake-" + std::string(label) + "/";
}

// There is no rendered page to capture, so the answer is an immediate nullopt.
void FakeApp::snapshot(std::string_view, std::function<void(std::optional<Bytes>)> done) {
  done(std::nullopt);
}

void FakeApp::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    // The first code wins and Exit is delivered once, also when the handler calls exit() again.
    // Windows are left as they are.
    if (exit_code_) return;
    exit_code_ = code;
  }
  if (on_run_event_) {
    RunEvent ending{RunEventKind::Exit, code};
    on_run_event_(shared_from_this(), ending);
  }
}

}  // namespace tarnix::framework::fake
