#pragma once
// Large command bodies arrive in parts. WebKit hands a custom-scheme request
// to the main loop only after taking in its whole body there, so one 20 MB
// request would hold the window still for a noticeable time; the page
// interface sends large bodies as parts of bounded size (each a short stop for
// the loop), and the command itself then names the finished upload. Main loop
// only.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnix::framework::gtk {

// The page interface's name for one part of an upload.
inline constexpr std::string_view kBodyPartCommand = "plugin:ipc|part";

// The numbers a command URL's query may carry: `upload` (the page's id of an
// upload), `part` and `parts` (a part's index and how many parts there are).
struct UploadQuery {
  std::optional<std::uint64_t> upload;
  std::optional<std::uint64_t> part;
  std::optional<std::uint64_t> parts;
};
// Reads the query of an ipc: URL; a malformed query reads as nullopt.
std::optional<UploadQuery> read_upload_query(std::string_view uri);

class BodyUploads {
 public:
  // Limits: bytes and parts of one upload, unfinished uploads per window.
  static constexpr std::size_t kMaxBytes = 1024u * 1024 * 1024;
  static constexpr std::size_t kMaxParts = 16 * 1024;
  static constexpr std::size_t kPerWindow = 8;

  // Adds part `index` of a `count`-part upload. An error text when the part
  // does not fit (index outside, a part twice, another count, too large); the
  // upload is then dropped.
  std::optional<std::string> add_part(const std::string& label, std::uint64_t id, std::size_t index,
                                      std::size_t count, std::string bytes);

  // A complete upload's parts, in order; joining them is left to the caller
  // (a worker), so the main loop never copies or allocates the whole body.
  struct Parts {
    std::size_t size = 0;
    std::vector<std::string> parts;
    std::string join() &&;
  };
  // The parts of a complete upload, once. Nullopt when it is unknown or
  // incomplete (then it is dropped: a command never runs on half a body).
  std::optional<Parts> take(const std::string& label, std::uint64_t id);
  void drop_window(const std::string& label);

 private:
  struct Upload {
    std::size_t count = 0;
    std::size_t bytes = 0;
    std::map<std::size_t, std::string> parts;  // by index
    std::uint64_t serial = 0;                  // arrival order, for eviction
  };
  using Key = std::pair<std::string, std::uint64_t>;
  std::map<Key, Upload> uploads_;
  std::uint64_t next_serial_ = 0;
};

}  // namespace tarnix::framework::gtk
