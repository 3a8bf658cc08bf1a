#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/listening_child.hpp"

namespace tarnix::test {

// The relay test server (tools/relay) as a child process on 127.0.0.1 with a
// free port; stopped when the object goes away.
class RelayProcess {
 public:
  // Starts it with the extra arguments; nullopt when it did not come up.
  static std::optional<RelayProcess> start(const std::vector<std::string>& extra_args = {});
  RelayProcess(RelayProcess&& other) noexcept = default;
  RelayProcess& operator=(RelayProcess&& other) noexcept = default;
  ~RelayProcess() = default;

  int port() const { return child_.port(); }
  // Stops the server now (SIGTERM, then waits for it).
  void stop() { child_.stop(); }

 private:
  explicit RelayProcess(testing_support::ListeningChild child) : child_(std::move(child)) {}
  testing_support::ListeningChild child_;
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
