#pragma once
// A large JSON payload can carry one long piece of text many times over: a
// picture's data URI in a note and again in each of its saved versions. Such
// a payload reaches the page with each long run that follows ";base64," taken
// out of the JSON text and sent once on its own; the text keeps a marker in
// each place, which the page interface replaces after parsing (see
// page_bridge.js). The page then parses and receives a tenth of the bytes,
// and the copies share one string.
//
// A marker is `mark`, the run's index in decimal, and U+F8FF. `mark` is
// U+F8FF and a random nonce, so no text of the payload's own can read as one
// (the factored text is checked for it). A run never holds '"' or '\', so
// taking it out never cuts a JSON string or one of its escapes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnix::framework::gtk {

struct FactoredRuns {
  std::string text;                    // the JSON text, a marker in place of each long run
  std::vector<std::string_view> runs;  // each distinct run once, viewing the payload given
  std::string mark;                    // UTF-8
};

// Runs shorter than this stay where they are.
inline constexpr std::size_t kLongRunBytes = 64 * 1024;

// Nullopt when the payload has no long run. `nonce` is the mark's random
// part (tests give their own); the returned views point into `json`.
std::optional<FactoredRuns> factor_long_runs(std::string_view json, std::string_view nonce);
std::optional<FactoredRuns> factor_long_runs(std::string_view json);

}  // namespace tarnix::framework::gtk
