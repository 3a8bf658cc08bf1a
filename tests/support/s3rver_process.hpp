#pragma once
// The S3-compatible test server (tests/peers/start-s3rver.js) as a child
// process on 127.0.0.1 with a free port; stopped when the object goes away.
// Key pair S3RVER / S3RVER.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/listening_child.hpp"

namespace tarnix::testing_support {

class S3rverProcess {
 public:
  struct Tls {
    std::string key_file;
    std::string cert_file;
  };
  // `node` is the Node.js program; `source_dir` the project's source folder.
  static std::optional<S3rverProcess> start(const std::string& node, const std::string& source_dir,
                                            const std::vector<std::string>& buckets,
                                            const std::optional<Tls>& tls = std::nullopt);
  S3rverProcess(S3rverProcess&& other) noexcept = default;
  S3rverProcess& operator=(S3rverProcess&& other) noexcept = default;
  ~S3rverProcess() = default;

  int port() const { return child_.port(); }
  pid_t pid() const { return child_.pid(); }
  void stop() { child_.stop(); }

 private:
  explicit S3rverProcess(ListeningChild child) : child_(std::move(child)) {}
  ListeningChild child_;
};

}  // namespace tarnix::testing_support
