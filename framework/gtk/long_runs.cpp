#include "framework/gtk/long_runs.hpp"

#include <cstring>
#include <unordered_map>

#include "core/util/random.hpp"

namespace tarnix::framework::gtk {

namespace {

constexpr std::string_view kBase64Lead = ";base64,";
constexpr std::string_view kMarkEnd = "\xEF\xA3\xBF";  // U+F8FF
constexpr std::size_t kCompared = 8;

// Where the run starting at `from` ends: the first '"' or '\', or npos.
std::size_t run_end(std::string_view json, std::size_t from) {
  const char* begin = json.data() + from;
  const std::size_t left = json.size() - from;
  const void* quote = std::memchr(begin, '"', left);
  const std::size_t bound = quote ? static_cast<std::size_t>(static_cast<const char*>(quote) - begin) : left;
  const void* slash = std::memchr(begin, '\\', bound);
  if (slash) return from + static_cast<std::size_t>(static_cast<const char*>(slash) - begin);
  return quote ? from + bound : std::string_view::npos;
}

// The index of one of the latest runs whose copy starts at `from`: its
// bytes, then '"' or '\'. A run holds neither, so the run starting there
// is exactly that copy. Else runs.size().
std::size_t copy_of_recent(std::string_view json, std::size_t from,
                           const std::vector<std::string_view>& runs) {
  const std::size_t left = json.size() - from;
  for (std::size_t i = runs.size(), tried = 0; i-- > 0 && tried < kCompared; ++tried) {
    const std::string_view run = runs[i];
    if (run.size() >= left) continue;
    const char after = json[from + run.size()];
    if (after != '"' && after != '\\') continue;
    if (std::memcmp(json.data() + from, run.data(), run.size()) == 0) return i;
  }
  return runs.size();
}

std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1))
    ++count;
  return count;
}

}  // namespace

std::optional<FactoredRuns> factor_long_runs(std::string_view json, std::string_view nonce) {
  FactoredRuns out;
  out.mark = std::string(kMarkEnd) + std::string(nonce);
  std::unordered_map<std::size_t, std::vector<std::size_t>> by_size;
  std::size_t copied = 0;  // json before this is in out.text
  std::size_t markers = 0;
  for (std::size_t at = 0;;) {
    const void* hit = memmem(json.data() + at, json.size() - at, kBase64Lead.data(), kBase64Lead.size());
    if (!hit) break;
    const std::size_t start =
        static_cast<std::size_t>(static_cast<const char*>(hit) - json.data()) + kBase64Lead.size();
    // A copy of one of the latest runs taken out has its bytes followed by
    // a run's end: known so, it is read once, not scanned for its end first.
    std::size_t index = copy_of_recent(json, start, out.runs);
    std::size_t end = index < out.runs.size() ? start + out.runs[index].size() : run_end(json, start);
    if (end == std::string_view::npos) break;
    at = end;
    if (end - start < kLongRunBytes) continue;
    const std::string_view run = json.substr(start, end - start);
    if (index == out.runs.size()) {
      // Compared with the few latest runs of its size only, so that many
      // runs of one size cost a bounded number of comparisons each; a copy
      // missed is only sent twice.
      auto& same_size = by_size[run.size()];
      for (std::size_t i = same_size.size(), tried = 0; i-- > 0 && tried < kCompared; ++tried) {
        if (std::memcmp(out.runs[same_size[i]].data(), run.data(), run.size()) == 0) {
          index = same_size[i];
          break;
        }
      }
      if (index == out.runs.size()) {
        out.runs.push_back(run);
        same_size.push_back(index);
      }
    }
    if (out.text.empty()) out.text.reserve(json.size() / 8);
    out.text.append(json.substr(copied, start - copied));
    out.text += out.mark;
    out.text += std::to_string(index);
    out.text += kMarkEnd;
    copied = end;
    ++markers;
  }
  if (markers == 0) return std::nullopt;
  out.text.append(json.substr(copied));
  // The mark must stand only where a run was taken out.
  if (count_of(out.text, out.mark) != markers) return std::nullopt;
  return out;
}

std::optional<FactoredRuns> factor_long_runs(std::string_view json) {
  return factor_long_runs(json, random_hex_token());
}

}  // namespace tarnix::framework::gtk
