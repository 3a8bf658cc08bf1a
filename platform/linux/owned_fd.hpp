#pragma once
// An owned POSIX file descriptor and the errno reading the file helpers share.

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tarnix::platform::posix {

inline std::error_code last_error() {
  return {errno, std::generic_category()};
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the close error, which can carry a late write failure.
  std::error_code close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return last_error();
    return {};
  }

 private:
  int fd_;
};

}  // namespace tarnix::platform::posix
