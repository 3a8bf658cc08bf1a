// Prints what the page tests need from the native side, so the fake host the
// tests build can't drift from the real one:
//   page_fixtures interface [media-base]   the framework's page-interface script
//   page_fixtures hostile                  the hostile note bodies, as a JSON array
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/writer.hpp"
#include "framework/api/page_bridge.hpp"
#include "hostile_corpus.hpp"

int main(int argc, char** argv) {
  const std::string_view what = argc > 1 ? argv[1] : "";
  if (what == "interface") {
    std::optional<std::string> base;
    if (argc > 2) base = argv[2];
    std::fputs(tarnix::framework::page_bridge_script(base).c_str(), stdout);
    return 0;
  }
  if (what == "hostile") {
    std::string out = "[";
    bool first = true;
    for (const auto& body : tarnix::testing::hostile_note_bodies()) {
      if (!first) out += ",\n";
      first = false;
      tarnix::json::append_string(out, body);
    }
    out += "]\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
  std::fprintf(stderr, "usage: %s interface [media-base] | hostile\n", argc > 0 ? argv[0] : "page_fixtures");
  return 2;
}
