#pragma once
// The host parser of the WHATWG URL rules: IPv6 in brackets, IPv4 in any of
// its number forms, domains through UTS #46 (IDNA) to ASCII, and the opaque
// hosts of other schemes. Each gives the host's serialisation.
#include <optional>
#include <string>
#include <string_view>

namespace tarnix::url {

// `special`: the scheme is one of http, https, ws, wss, ftp or file. None
// when the host fails to parse (an empty host fails for special schemes).
std::optional<std::string> parse_host(std::string_view input, bool special);

}  // namespace tarnix::url
