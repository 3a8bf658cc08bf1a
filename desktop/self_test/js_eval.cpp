#include "desktop/self_test/js_eval.hpp"

#include "core/json/writer.hpp"

namespace tarnix::desktop {

std::pair<std::uint64_t, platform::OneShotReceiver<JsEvalResult>> JsEvalTable::register_js_eval() {
  std::uint64_t id = 0;
  {
    auto next = next_id_.lock();
    id = ++*next;
  }
  auto [tx, rx] = platform::make_one_shot<JsEvalResult>();
  platform::OneShotSender<JsEvalResult> replaced;
  {
    auto pending = pending_.lock();
    auto& slot = (*pending)[id];
    replaced = std::move(slot);
    slot = std::move(tx);
  }
  return {id, std::move(rx)};
}

void JsEvalTable::drop_js_eval(std::uint64_t id) {
  platform::OneShotSender<JsEvalResult> removed;
  auto pending = pending_.lock();
  if (auto it = pending->find(id); it != pending->end()) {
    removed = std::move(it->second);
    pending->erase(it);
  }
}

void JsEvalTable::deliver_js_eval_result(std::uint64_t id, bool ok, json::Value value,
                                         std::optional<std::string> error) {
  auto pending = pending_.lock();
  auto it = pending->find(id);
  if (it == pending->end()) return;
  // Sent under the lock so that an entry is answered exactly once; send never waits.
  if (ok) {
    it->second.send(JsEvalResult(std::move(value)));
  } else {
    it->second.send(std::unexpected(error ? std::move(*error) : std::string(kUnknownJsError)));
  }
  pending->erase(it);
}

std::size_t JsEvalTable::pending_count() {
  return pending_.lock()->size();
}

std::string build_self_test_wrapper(std::uint64_t id, std::string_view script) {
  std::string digits;
  json::append_u64(digits, id);
  std::string out;
  out.reserve(script.size() + 640);
  out.append("(async () => {\n  try {\n    const __val = await (async () => {\n");
  out.append(script);
  out.append("\n})();\n");
  out.append("    await window.__TARNIX__.invoke(\"self_test_reply\", { id: ");
  out.append(digits);
  out.append(", ok: true, value: __val === undefined ? null : __val, error: null });\n");
  out.append("  } catch (err) {\n");
  out.append("    const __msg = err && err.stack ? String(err) + \" \" + String(err.stack) : String(err);\n");
  out.append("    try {\n");
  out.append("      await window.__TARNIX__.invoke(\"self_test_reply\", { id: ");
  out.append(digits);
  out.append(", ok: false, value: null, error: __msg });\n");
  out.append("    } catch (_) {}\n  }\n})();\n");
  return out;
}

boost::asio::awaitable<JsEvalResult> eval_self_test_js(framework::AppHandle app,
                                                       std::shared_ptr<JsEvalTable> table,
                                                       std::shared_ptr<platform::Clock> clock,
                                                       std::string script) {
  if (!app->has_window("main")) co_return std::unexpected(std::string(kMissingMainWindow));
  auto [id, receiver] = table->register_js_eval();
  const std::string wrapper = build_self_test_wrapper(id, script);
  if (auto sent = app->eval("main", wrapper); !sent) {
    table->drop_js_eval(id);
    co_return std::unexpected(std::string(kWebViewEvalFailed) + sent.error().message);
  }
  const auto deadline = clock->steady_now() + kJsReplyDeadline;
  std::optional<JsEvalResult> reply = co_await receiver.receive_until(*clock, deadline);
  if (reply) co_return std::move(*reply);
  if (clock->steady_now() >= deadline) {
    table->drop_js_eval(id);
    co_return std::unexpected(std::string(kJsReplyTimedOut));
  }
  co_return std::unexpected(std::string(kJsReplyChannelClosed));
}

}  // namespace tarnix::desktop
