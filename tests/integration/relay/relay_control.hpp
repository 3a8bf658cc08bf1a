#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tarnix::test {

// GET of one /control/ route of the relay test server on 127.0.0.1; the
// answer's body, or none when the request failed.
std::optional<std::string> relay_control(int port, std::string_view route);

}  // namespace tarnix::test
