#include "tests/support/s3rver_process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

extern char** environ;

namespace tarnix::testing_support {

std::optional<S3rverProcess> S3rverProcess::start(const std::string& node, const std::string& source_dir,
                                                  const std::vector<std::string>& buckets,
                                                  const std::optional<Tls>& tls) {
  // The server makes its continuation tokens with DES, which OpenSSL 3 keeps
  // in its legacy provider.
  std::vector<std::string> args = {node, "--openssl-legacy-provider",
                                   source_dir + "/tests/peers/start-s3rver.js"};
  if (tls) args.insert(args.end(), {"--tls", tls->key_file, tls->cert_file});
  args.insert(args.end(), buckets.begin(), buckets.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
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
  return S3rverProcess(pid, port);
}

S3rverProcess::S3rverProcess(S3rverProcess&& other) noexcept : pid_(other.pid_), port_(other.port_) {
  other.pid_ = -1;
}

S3rverProcess& S3rverProcess::operator=(S3rverProcess&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = other.pid_;
    port_ = other.port_;
    other.pid_ = -1;
  }
  return *this;
}

S3rverProcess::~S3rverProcess() {
  stop();
}

void S3rverProcess::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace tarnix::testing_support
