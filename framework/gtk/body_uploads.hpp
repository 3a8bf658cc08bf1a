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
// upload), `at` and `size` (a part's offset and the whole body's size).
struct UploadQuery {
  std::optional<std::uint64_t> upload;
  std::optional<std::uint64_t> at;
  std::optional<std::uint64_t> size;
};
// Reads the query of an ipc: URL; a malformed query reads as nullopt.
std::optional<UploadQuery> read_upload_query(std::string_view uri);

class BodyUploads {
 public:
  // Largest upload, and how many unfinished uploads a window may keep.
  static constexpr std::size_t kMaxBytes = 1024u * 1024 * 1024;
  static constexpr std::size_t kPerWindow = 8;

  // Adds the bytes at `at` of a `size`-byte upload. An error text when the part
  // does not fit (outside the upload, overlapping another part, another size);
  // the upload is then dropped.
  std::optional<std::string> add_part(const std::string& label, std::uint64_t id, std::size_t size,
                                      std::size_t at, std::string bytes);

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
    std::size_t size = 0;
    std::size_t received = 0;
    std::map<std::size_t, std::string> parts;  // by offset
    std::uint64_t serial = 0;                  // arrival order, for eviction
  };
  using Key = std::pair<std::string, std::uint64_t>;
  std::map<Key, Upload> uploads_;
  std::uint64_t next_serial_ = 0;
};

}  // namespace tarnix::framework::gtk
