#pragma once
// A bench that times the whole program runs itself again for each run, so
// that every run starts in a fresh process; the child prints one line
// "RESULT <json object>" and anything else it prints is passed on to stderr.
#include <boost/json.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace tarnix::bench {

// Runs `self --run <name>` and reads its result line.
inline std::optional<boost::json::object> run_child(const char* self, const std::string& name) {
  const std::string command = "LSAN_OPTIONS=detect_leaks=0 '" + std::string(self) + "' --run " + name;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::optional<boost::json::object> result;
  char line[65536];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string_view text(line);
    if (text.starts_with("RESULT ")) {
      boost::system::error_code ec;
      auto value = boost::json::parse(text.substr(7), ec);
      if (!ec && value.is_object()) result = value.as_object();
    } else {
      std::fputs(line, stderr);
    }
  }
  const int status = pclose(pipe);
  if (status != 0 && result) std::fprintf(stderr, "the %s run ended with status %d\n", name.c_str(), status);
  return result;
}

}  // namespace tarnix::bench
