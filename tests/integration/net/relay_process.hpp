#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnix::test {

// The relay test server (tools/relay) as a child process on 127.0.0.1 with a
// free port; stopped when the object goes away.
class RelayProcess {
 public:
  // Starts it with the extra arguments; nullopt when it did not come up.
  static std::optional<RelayProcess> start(const std::vector<std::string>& extra_args = {});
  RelayProcess(RelayProcess&& other) noexcept;
  RelayProcess& operator=(RelayProcess&& other) noexcept;
  ~RelayProcess();

  int port() const { return port_; }
  // Stops the server now (SIGTERM, then waits for it).
  void stop();

 private:
  RelayProcess(pid_t pid, int port) : pid_(pid), port_(port) {}
  pid_t pid_ = -1;
  int port_ = 0;
};

// A CA and a server certificate for "localhost" signed by it, made for the run.
struct TestPki {
  std::filesystem::path dir;
  std::filesystem::path ca_cert;
  std::filesystem::path server_cert;
  std::filesystem::path server_key;
};
std::optional<TestPki> make_test_pki();

}  // namespace tarnix::test
