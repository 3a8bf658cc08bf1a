#pragma once
// A test server run as a child process: it is started with its arguments,
// says "listening on PORT" as its first line on stdout, and is stopped
// (SIGTERM, then waited for) when the object goes away.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnix::testing_support {

class ListeningChild {
 public:
  // `args[0]` is the program's path; nullopt when it did not come up.
  static std::optional<ListeningChild> start(std::vector<std::string> args);
  ListeningChild(ListeningChild&& other) noexcept;
  ListeningChild& operator=(ListeningChild&& other) noexcept;
  ~ListeningChild();

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  void stop();

 private:
  ListeningChild(pid_t pid, int port) : pid_(pid), port_(port) {}
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace tarnix::testing_support
