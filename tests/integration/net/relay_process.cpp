/*
 * Provides what the network tests connect to: a relay server run as a child process, and a
 * certificate authority made on the spot with a server certificate it signed. Both entry points
 * report failure as nullopt, so callers check the result before using it. The certificate files
 * land in a fresh directory under /tmp, which stays until the caller removes it.
 */
#include "tests/integration/net/relay_process.hpp"

#include <cstdlib>
#include <fstream>
#include <utility>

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
  auto child = testing_support::ListeningChild::start(std::move(args));
  if (!child) return std::nullopt;
  return RelayProcess(std::move(*child));
}

std::optional<TestPki> make_test_pki() {
  char templ[] = "/tmp/tarnix-pki-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so templ must be a writable array and the paths below
  // can only be built after this call.
  if (mkdtemp(templ) == nullptr) return std::nullopt;
  TestPki pki{templ, std::string(templ) + "/ca.pem", std::string(templ) + "/server.pem",
              std::string(templ) + "/server.key"};
  const std::string d = pki.dir.string();
  // The temporary stream is closed at the end of this statement, so openssl finds the complete
  // file later.
  std::ofstream(d + "/ext.cnf") << "subjectAltName=DNS:localhost\n"
                                   "basicConstraints=critical,CA:FALSE\n"
                                   "extendedKeyUsage=serverAuth\n";
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  // Signing needs the CA pair and the request, so the order matters; && stops at the first failing
  // command.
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
