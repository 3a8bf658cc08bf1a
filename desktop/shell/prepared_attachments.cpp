/*
 * Holds texts by token in a mutex-guarded queue, oldest first; take moves an entry out and erases
 * it, so a second take finds nothing.
 */
#include "desktop/shell/prepared_attachments.hpp"

#include <algorithm>

namespace tarnix::desktop {

void PreparedAttachments::put(std::uint64_t token, std::string base64) {
  std::lock_guard lock(mutex_);
  // With kKept at 2, putting tokens 1, 2 and 3 leaves 2 and 3.
  if (texts_.size() >= kKept) texts_.pop_front();
  texts_.emplace_back(token, std::move(base64));
}

std::optional<std::string> PreparedAttachments::take(std::uint64_t token) {
  std::lock_guard lock(mutex_);
  auto found = std::ranges::find(texts_, token, &std::pair<std::uint64_t, std::string>::first);
  if (found == texts_.end()) return std::nullopt;
  std::string text = std::move(found->second);
  texts_.erase(found);
  return text;
}

}  // namespace tarnix::desktop
