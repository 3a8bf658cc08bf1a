#pragma once
// Sets the process's umask for one test and puts the old one back.
#include <sys/stat.h>

namespace tarnix::testing {

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// The permission bits of a file or folder, not following a last link; -1 when missing.
inline int mode_of(const char* path) {
  struct stat st {};
  if (::lstat(path, &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

}  // namespace tarnix::testing
