#pragma once
// Reading the page's answer to a dialog (the arguments of `dialog_reply`).
// Members of the answer may come in any order; a member given twice, a
// missing "kind" or a required member of the wrong type refuses it.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/json/node.hpp"
#include "core/json/read_error.hpp"
#include "desktop/page_protocol/dialog_response.hpp"

namespace tarnix::desktop {

std::expected<DialogResponse, json::ReadError> read_dialog_response(json::Node node);

struct DialogReplyArguments {
  std::uint64_t id = 0;
  DialogResponse response;
};

// Which argument could not be read, and why.
struct ArgumentError {
  std::string argument;
  std::string message;
};

// The arguments object of `dialog_reply`: {"id": unsigned integer, "response": answer}.
std::expected<DialogReplyArguments, ArgumentError> read_dialog_reply_arguments(std::string_view args_json);

// "invalid args `<argument>` for command `<command>`: <message>"
std::string invalid_argument_text(std::string_view command, const ArgumentError& error);

}  // namespace tarnix::desktop
