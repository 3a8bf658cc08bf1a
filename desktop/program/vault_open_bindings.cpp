/*
 * Binds the page command editor_open_library to a coroutine that builds a new open-library flow
 * for the call, runs it on the call's controller and returns either a JSON reply or the error.
 */
#include "desktop/program/vault_open_bindings.hpp"

#include "desktop/flows/open_library_command.hpp"
#include "desktop/flows/open_library_flow.hpp"
#include "desktop/program/library_setup_program.hpp"

namespace tarnix::desktop {
namespace {

boost::asio::awaitable<BodyResult> open_library_body(CommandCall call) {
  auto flow = make_open_library_flow(program_library_setup_branches());
  // The payload is taken out of the call's arguments and moved on, so it is not read again here.
  auto payload = call.args.take_json("payload");
  auto reply = co_await editor_open_library(call.state->controller, std::move(payload), std::move(flow));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return json_reply(*reply);
}

}  // namespace

std::expected<void, std::string> bind_vault_open_commands(CommandBodies& bodies) {
  return bodies.bind("editor_open_library", TaskBody(open_library_body));
}

}  // namespace tarnix::desktop
