#pragma once
// Page scripts of the self-test: each is evaluated in the main window, wrapped
// so that its result (or the error it threw) comes back through the command
// "self_test_reply", which pairs it with the evaluation waiting under its id.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/json/value.hpp"
#include "core/util/guarded.hpp"
#include "framework/api/app.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/one_shot.hpp"

namespace tarnix::desktop {

// A script's returned value, or a failure text.
using JsEvalResult = std::expected<json::Value, std::string>;

inline constexpr std::string_view kMissingMainWindow = "Missing main WebviewWindow.";
inline constexpr std::string_view kWebViewEvalFailed = "WebView eval failed: ";
inline constexpr std::string_view kJsReplyTimedOut = "Timed out waiting for WebView JS self-test reply.";
inline constexpr std::string_view kJsReplyChannelClosed = "Self-test JS reply channel closed.";
inline constexpr std::string_view kUnknownJsError = "Unknown JavaScript self-test error";
inline constexpr std::chrono::seconds kJsReplyDeadline{30};

// The evaluations waiting for their reply. Ids count up from 1 for the run and
// are never reused. The two locks are never held together.
class JsEvalTable {
 public:
  std::pair<std::uint64_t, platform::OneShotReceiver<JsEvalResult>> register_js_eval();
  // Withdraws an evaluation; its waiter sees the channel closed.
  void drop_js_eval(std::uint64_t id);
  // The reply of the page; an id that is not waiting is ignored.
  void deliver_js_eval_result(std::uint64_t id, bool ok, json::Value value, std::optional<std::string> error);
  std::size_t pending_count();

 private:
  Guarded<std::uint64_t> next_id_;
  Guarded<std::unordered_map<std::uint64_t, platform::OneShotSender<JsEvalResult>>> pending_;
};

// The wrapper evaluated in the page around the async function body `script`.
std::string build_self_test_wrapper(std::uint64_t id, std::string_view script);

// Evaluates the async function body `script` in the window "main" and waits
// up to 30 s on `clock` for its reply.
boost::asio::awaitable<JsEvalResult> eval_self_test_js(framework::AppHandle app,
                                                       std::shared_ptr<JsEvalTable> table,
                                                       std::shared_ptr<platform::Clock> clock,
                                                       std::string script);

}  // namespace tarnix::desktop
