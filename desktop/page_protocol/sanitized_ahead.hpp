#pragma once
// Note bodies sanitized ahead of their writer, on threads of their own.
// Writing a notebook's start-up notes sanitizes every body and then escapes
// it into the JSON text; for bodies that hold pictures (megabytes each, in a
// note and in each of its versions) the sanitizing is most of the time: a
// 7 MB picture's body takes 6 ms to sanitize and 2.4 ms to escape. Two
// threads sanitize the bodies in turn while the writer escapes the one before
// them, each body in a buffer of its own among three that take turns, their
// room reused; all are zeroed when dropped.
#include <array>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarnix::desktop {

class SanitizedAhead {
 public:
  using Sanitize = std::function<void(std::string_view html, std::string& out)>;

  // Bodies of fewer bytes in all are sanitized by their writer alone.
  static constexpr std::size_t kFrom = std::size_t{4} << 20;

  // Starts sanitizing `bodies` (the views must stay valid while this lives).
  // Throws std::system_error when no thread can be had.
  SanitizedAhead(Sanitize sanitize, std::vector<std::string_view> bodies);
  SanitizedAhead(const SanitizedAhead&) = delete;
  SanitizedAhead& operator=(const SanitizedAhead&) = delete;
  ~SanitizedAhead();

  // The sanitized text of the next body, valid until the next call; rethrows
  // what the sanitizing of that body threw. Called once for each body.
  const std::string& next();

 private:
  static constexpr std::size_t kThreads = 2;
  static constexpr std::size_t kSlots = kThreads + 1;

  void run(std::size_t first) noexcept;
  void stop() noexcept;

  Sanitize sanitize_;
  std::vector<std::string_view> bodies_;
  std::array<std::string, kSlots> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> ready_;    // each body's text is in its slot
  std::size_t failed_at_ = 0;  // the first body whose sanitizing threw, when failure_ is set
  std::exception_ptr failure_;
  std::size_t taken_ = 0;  // bodies handed to the writer: those before the last are written
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tarnix::desktop
