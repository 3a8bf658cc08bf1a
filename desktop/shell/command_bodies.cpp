/*
 * Builds the replies that command bodies return and keeps the registry that maps command names to
 * those bodies. Both bind overloads pass through check_bindable, which compares the name and the
 * body's type with the command table, so a stored body always matches its row. Nothing locks the
 * map, so binding has to be finished before lookups start on other threads.
 */
#include "desktop/shell/command_bodies.hpp"

#include "core/json/writer.hpp"

namespace tarnix::desktop {

BodyResult null_reply() {
  return BodyReply{std::string("null")};
}

BodyResult json_reply(const json::Value& value) {
  std::string text;
  json::append_value(text, value);
  return BodyReply{std::move(text)};
}

// The text is passed on unparsed, so the caller must hand over valid JSON.
BodyResult json_text_reply(std::string json_text) {
  return BodyReply{std::move(json_text)};
}

BodyResult bytes_reply(framework::Bytes bytes) {
  return BodyReply{std::move(bytes)};
}

BodyResult deferred_reply() {
  return BodyReply{DeferredReply{}};
}

namespace {

std::expected<void, std::string> check_bindable(
    const std::map<std::string, std::variant<WindowBody, TaskBody>, std::less<>>& bodies,
    std::string_view name, RunsOn runs_on, bool empty) {
  const CommandRow* row = find_command(name);
  if (row == nullptr) return std::unexpected("no command named " + std::string(name));
  // The message tells what the row wants: a WindowBody offered for editor_open_library gives
  // "editor_open_library runs as a task".
  if (row->runs_on != runs_on) {
    return std::unexpected(std::string(name) +
                           (row->runs_on == RunsOn::task ? " runs as a task" : " runs on the window thread"));
  }
  if (empty) return std::unexpected("empty body for " + std::string(name));
  if (bodies.contains(name)) return std::unexpected(std::string(name) + " is bound already");
  return {};
}

}  // namespace

std::expected<void, std::string> CommandBodies::bind(std::string_view name, WindowBody body) {
  // The emptiness test comes before the move, and a failed check leaves the registry unchanged.
  auto checked = check_bindable(bodies_, name, RunsOn::window_thread, !body);
  if (!checked) return checked;
  bodies_.emplace(std::string(name), std::move(body));
  return {};
}

std::expected<void, std::string> CommandBodies::bind(std::string_view name, TaskBody body) {
  auto checked = check_bindable(bodies_, name, RunsOn::task, !body);
  if (!checked) return checked;
  bodies_.emplace(std::string(name), std::move(body));
  return {};
}

const WindowBody* CommandBodies::window_body(std::string_view name) const {
  auto it = bodies_.find(name);
  // Null both for an unbound name and for a body of the other kind; is_bound tells the two apart.
  return it == bodies_.end() ? nullptr : std::get_if<WindowBody>(&it->second);
}

const TaskBody* CommandBodies::task_body(std::string_view name) const {
  auto it = bodies_.find(name);
  return it == bodies_.end() ? nullptr : std::get_if<TaskBody>(&it->second);
}

bool CommandBodies::is_bound(std::string_view name) const {
  return bodies_.contains(name);
}

std::vector<std::string_view> CommandBodies::unbound_names() const {
  std::vector<std::string_view> out;
  for (const CommandRow& row : command_table()) {
    if (!is_bound(row.name)) out.push_back(row.name);
  }
  return out;
}

}  // namespace tarnix::desktop
