/*
 * Implements the parts of the application handle that need no window system. Copies of a command
 * responder share one state, so the first reply through any of them wins and later ones are
 * dropped. An event for all windows goes out label by label through the virtual emit_to. Menu
 * events arrive from a subclass through deliver_menu_event and reach the handler that
 * on_menu_event stored, with a mutex guarding that handler.
 */
#include "framework/api/app.hpp"

#include <atomic>
#include <cstdlib>

namespace tarnix::framework {

struct CommandResponder::Shared {
  Sink sink;
  std::atomic<bool> done{false};
  // Runs when the last copy of the responder is gone, so a command that drops it unanswered still
  // sends the sink a 500 error.
  ~Shared() {
    if (!done.exchange(true) && sink) sink(ErrorReply{"the command ended without a reply", 500});
  }
};

CommandResponder::CommandResponder(Sink sink) : shared_(std::make_shared<Shared>()) {
  shared_->sink = std::move(sink);
}

void CommandResponder::reply(CommandReply reply) const {
  // The exchange sets the flag and reads its old value in one step: of two threads replying at
  // once, one reaches the sink. A default-constructed responder has no shared state and drops the
  // reply.
  if (!shared_ || shared_->done.exchange(true)) return;
  shared_->sink(std::move(reply));
}

bool CommandResponder::answered() const {
  return !shared_ || shared_->done.load();
}

std::expected<void, Error> App::emit(std::string_view event, std::string_view payload_json) {
  std::expected<void, Error> result;
  for (const auto& label : window_labels()) {
    auto r = emit_to(label, event, payload_json);
    // Keeps the first error but goes on, so one failing window does not keep the event from the
    // rest.
    if (!r && result) result = r;
  }
  return result;
}

std::expected<MenuItemHandle, Error> App::create_item(std::string id, std::string text,
                                                      std::optional<std::string> accelerator, bool enabled) {
  if (accelerator && !parse_accelerator(*accelerator)) {
    return std::unexpected(Error{"invalid accelerator \"" + *accelerator + "\""});
  }
  return std::make_shared<MenuItem>(std::move(id), std::move(text), std::move(accelerator),
                                    MenuItemKind::Plain, enabled, false);
}

std::expected<MenuItemHandle, Error> App::create_check_item(std::string id, std::string text,
                                                            std::optional<std::string> accelerator,
                                                            bool enabled, bool checked) {
  if (accelerator && !parse_accelerator(*accelerator)) {
    return std::unexpected(Error{"invalid accelerator \"" + *accelerator + "\""});
  }
  return std::make_shared<MenuItem>(std::move(id), std::move(text), std::move(accelerator),
                                    MenuItemKind::Check, enabled, checked);
}

void App::on_menu_event(std::function<void(const AppHandle&, const std::string& id)> handler) {
  std::lock_guard lock(menu_handler_mutex_);
  menu_handler_ = std::move(handler);
}

void App::deliver_menu_event(const std::string& id) {
  std::function<void(const AppHandle&, const std::string&)> handler;
  {
    std::lock_guard lock(menu_handler_mutex_);
    // Copied under the lock and called outside it, because the handler may itself call
    // on_menu_event, which takes the same non-recursive mutex.
    handler = menu_handler_;
  }
  if (handler) handler(shared_from_this(), id);
}

std::expected<std::filesystem::path, Error> App::app_local_data_dir() const {
  std::filesystem::path base;
  // A relative or empty XDG_DATA_HOME is passed over for HOME: "/home/u" gives
  // "/home/u/.local/share/<identifier>". The folder is not created here.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return std::unexpected(Error{"no home folder to hold the application data"});
  }
  return base / context().identifier;
}

}  // namespace tarnix::framework
