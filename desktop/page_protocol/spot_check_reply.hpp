#pragma once
// The reply of the recovery-phrase spot check.

#include <cstdint>
#include <optional>
#include <string>

namespace tarnix::desktop {

struct BatchResult {
  bool ok = false;                            // "ok": both typed words match
  std::optional<std::uint64_t> failed_index;  // "failedIndex": 0 or 1; null when ok
};

// {"ok":...,"failedIndex":...}
void encode_batch_result(const BatchResult& result, std::string& out);

}  // namespace tarnix::desktop
