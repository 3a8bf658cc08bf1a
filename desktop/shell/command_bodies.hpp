#pragma once
// How each area gives the shell its command bodies: one CommandBodies registry,
// filled once before the application runs with bind(name, body) per command.
// A command whose body is not bound is not answered by the dispatcher (the
// framework rejects it as not found), never with a placeholder.
//
// The dispatcher reads the arguments, then checks the calling window and the
// decoy refusal of the row, and only then calls the body. Window-thread rows
// take a WindowBody; task rows take a TaskBody, started on the controller's
// runtime (its arguments are read there too).
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/value.hpp"
#include "desktop/shell/command_args.hpp"
#include "desktop/shell/desktop_state.hpp"
#include "framework/api/app.hpp"

namespace tarnix::desktop {

struct CommandCall {
  framework::AppHandle app;
  std::string label;  // the calling window, from the framework, never from the page
  std::shared_ptr<DesktopState> state;
  CommandArgs args;
  // The arguments' JSON text as sent, kept only for rows with a dialog answer,
  // whose reader refuses repeated members (the value tree keeps the last).
  std::string raw_args;
  // The call's answer, for a body that answers later (deferred_reply).
  framework::CommandResponder responder;
};

// The body took `responder` and answers through it later.
struct DeferredReply {};

// A body's answer: a JSON text or raw bytes; a failure is its message text.
struct BodyReply {
  std::variant<std::string, framework::Bytes, DeferredReply> body;
};
using BodyResult = std::expected<BodyReply, std::string>;

BodyResult null_reply();
BodyResult json_reply(const json::Value& value);
BodyResult json_text_reply(std::string json_text);
BodyResult bytes_reply(framework::Bytes bytes);
BodyResult deferred_reply();

using WindowBody = std::function<BodyResult(CommandCall&)>;
using TaskBody = std::function<boost::asio::awaitable<BodyResult>(CommandCall)>;

class CommandBodies {
 public:
  // Fails for a name that is no command, a body of the wrong kind for the row
  // (window thread or task) and a second body for one command.
  [[nodiscard]] std::expected<void, std::string> bind(std::string_view name, WindowBody body);
  [[nodiscard]] std::expected<void, std::string> bind(std::string_view name, TaskBody body);

  const WindowBody* window_body(std::string_view name) const;
  const TaskBody* task_body(std::string_view name) const;
  bool is_bound(std::string_view name) const;
  // The table's names without a body, in table order.
  std::vector<std::string_view> unbound_names() const;

 private:
  std::map<std::string, std::variant<WindowBody, TaskBody>, std::less<>> bodies_;
};

// The command dispatcher: true when it took the call (and answers it, at once
// or from a task), false for an unknown name or a command without a body.
bool invoke_handler(const std::shared_ptr<const CommandBodies>& bodies, framework::Invocation& call);

}  // namespace tarnix::desktop
