#pragma once
// The payload's text again from its factored form: what the page interface's
// putting back amounts to, for the tests.
#include <string>
#include <string_view>

#include "framework/gtk/long_runs.hpp"

namespace tarnix::framework::gtk {

inline std::string join_long_runs(const FactoredRuns& factored) {
  constexpr std::string_view kMarkEnd = "\xEF\xA3\xBF";  // U+F8FF
  std::string out;
  std::string_view text = factored.text;
  for (std::size_t at = text.find(factored.mark); at != std::string_view::npos; at = text.find(factored.mark)) {
    out.append(text.substr(0, at));
    text.remove_prefix(at + factored.mark.size());
    const std::size_t end = text.find(kMarkEnd);
    out.append(factored.runs.at(std::stoul(std::string(text.substr(0, end)))));
    text.remove_prefix(end + kMarkEnd.size());
  }
  out.append(text);
  return out;
}

}  // namespace tarnix::framework::gtk
