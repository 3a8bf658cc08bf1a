#include "tests/support/listening_child.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

extern char** environ;

namespace tarnix::testing_support {

std::optional<ListeningChild> ListeningChild::start(std::vector<std::string> args) {
  if (args.empty()) return std::nullopt;
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // The child ends with the test process, so a test that dies leaves no
    // server behind holding the pipes its runner waits on.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return std::nullopt;
  }
  // The first line is "listening on PORT"; end of file means it failed.
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(out[0]);
  int port = 0;
  if (std::sscanf(line.c_str(), "listening on %d", &port) != 1 || port <= 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
  return ListeningChild(pid, port);
}

ListeningChild::ListeningChild(ListeningChild&& other) noexcept : pid_(other.pid_), port_(other.port_) {
  other.pid_ = -1;
}

ListeningChild& ListeningChild::operator=(ListeningChild&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = other.pid_;
    port_ = other.port_;
    other.pid_ = -1;
  }
  return *this;
}

ListeningChild::~ListeningChild() {
  stop();
}

void ListeningChild::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace tarnix::testing_support
