#include "tests/integration/net/relay_process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

extern char** environ;

namespace tarnix::test {
namespace {

bool run_quietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

std::optional<RelayProcess> RelayProcess::start(const std::vector<std::string>& extra_args) {
  std::vector<std::string> args = {TARNIX_RELAY_PYTHON,
                                   std::string(TARNIX_SOURCE_DIR) + "/tools/relay/relay.py",
                                   "--host",
                                   "127.0.0.1",
                                   "--port",
                                   "0"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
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
  // The first line is "listening on PORT"; EOF means it failed to start.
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
  return RelayProcess(pid, port);
}

RelayProcess::RelayProcess(RelayProcess&& other) noexcept : pid_(other.pid_), port_(other.port_) {
  other.pid_ = -1;
}

RelayProcess& RelayProcess::operator=(RelayProcess&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = other.pid_;
    port_ = other.port_;
    other.pid_ = -1;
  }
  return *this;
}

RelayProcess::~RelayProcess() {
  stop();
}

void RelayProcess::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::optional<TestPki> make_test_pki() {
  char templ[] = "/tmp/tarnix-pki-XXXXXX";
  if (mkdtemp(templ) == nullptr) return std::nullopt;
  TestPki pki{templ, std::string(templ) + "/ca.pem", std::string(templ) + "/server.pem",
              std::string(templ) + "/server.key"};
  const std::string d = pki.dir.string();
  std::ofstream(d + "/ext.cnf") << "subjectAltName=DNS:localhost\n"
                                   "basicConstraints=critical,CA:FALSE\n"
                                   "extendedKeyUsage=serverAuth\n";
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const bool ok =
      run_quietly(
          "openssl req -x509" + ec + " -keyout " + d + "/ca.key -out " + d +
          "/ca.pem -days 2 -subj /CN=Tarnixleaf-Test-CA"
          " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign") &&
      run_quietly("openssl req" + ec + " -keyout " + d + "/server.key -out " + d +
                  "/server.csr -subj /CN=localhost") &&
      run_quietly("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
                  "/ca.key -CAcreateserial -days 2 -extfile " + d + "/ext.cnf -out " + d + "/server.pem");
  if (!ok) return std::nullopt;
  return pki;
}

}  // namespace tarnix::test
