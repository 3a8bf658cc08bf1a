#pragma once
// The base64 text of a picked file, made while the chooser's answer waits for
// the picture's small copy: handing the file over (media_take_file) then
// neither reads nor encodes it on the way. Any thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tarnix::desktop {

class PreparedAttachments {
 public:
  void put(std::uint64_t token, std::string base64);
  // The text made for the staged file `token`, once.
  std::optional<std::string> take(std::uint64_t token);

  // A text the page never takes (it went away) goes when newer ones come:
  // this many are kept, tens of megabytes each at most.
  static constexpr std::size_t kKept = 2;

 private:
  std::mutex mutex_;
  std::deque<std::pair<std::uint64_t, std::string>> texts_;
};

}  // namespace tarnix::desktop
