#include "tests/support/s3rver_process.hpp"

#include <utility>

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
  auto child = ListeningChild::start(std::move(args));
  if (!child) return std::nullopt;
  return S3rverProcess(std::move(*child));
}

}  // namespace tarnix::testing_support
