// The polkit client against the system's own polkitd, started on a private
// system bus of the test's making. polkitd gives up root for its own user, so
// this needs root (as on CI); it reads the installed policy file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/linux/polkit_actions.hpp"
#include "platform/linux/polkit_consent.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/eventually.hpp"

extern char** environ;

namespace tarnix::platform {
namespace {

constexpr const char* kPolkitd = "/usr/lib/polkit-1/polkitd";
constexpr const char* kInstalledPolicy = "/usr/share/polkit-1/actions/com.kolvarine.tarnixleaf.policy";

// A child process with one extra environment entry, ended when released.
class Child {
 public:
  Child(std::vector<std::string> args, std::string extra_env) {
    // Everything the child needs is built before fork: after it only
    // async-signal-safe calls are made.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    const std::string replaced = extra_env.substr(0, extra_env.find('=') + 1);
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (replaced.empty() || !std::string_view(*entry).starts_with(replaced)) envp.push_back(*entry);
    }
    if (!extra_env.empty()) envp.push_back(extra_env.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      // Ended with the test even if the test process dies first.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      // Quiet: polkitd and the bus talk on stderr.
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, STDERR_FILENO);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

 private:
  pid_t pid_ = -1;
};

using testing::eventually;

class RealPolkitdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0 || access(kPolkitd, X_OK) != 0) {
      GTEST_SKIP() << "needs root and polkitd (" << kPolkitd << ")";
    }
    // polkitd runs as its own user and must reach the socket.
    chmod(dir_.path().c_str(), 0755);
    const std::string socket = (dir_.path() / "system_bus_socket").string();
    const std::string config = (dir_.path() / "bus.conf").string();
    std::ofstream(config) << "<busconfig><type>system</type><listen>unix:path=" << socket
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                             "<allow own=\"*\"/><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                             "</policy></busconfig>";
    address_ = "unix:path=" + socket;
    bus_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + config,
                                                            "--nofork", "--nopidfile"},
                                   "");
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(socket); }));
    polkitd_ =
        std::make_unique<Child>(std::vector<std::string>{kPolkitd}, "DBUS_SYSTEM_BUS_ADDRESS=" + address_);
    authority_ = std::make_shared<PolkitAuthority>(address_);
    ASSERT_TRUE(eventually([&] { return authority_->answers(); }));
  }
  void TearDown() override {
    authority_.reset();
    polkitd_.reset();
    bus_.reset();
  }

  tarnix::testing::TempDir dir_;
  std::string address_;
  std::unique_ptr<Child> bus_;
  std::unique_ptr<Child> polkitd_;
  std::shared_ptr<PolkitAuthority> authority_;
};

TEST_F(RealPolkitdTest, AnUndeclaredActionFailsClosedSayingWhatIsMissing) {
  const std::string_view action = "com.kolvarine.tarnixleaf.not-declared";
  auto answer = authority_->check_authorization(action);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, PolkitFailure::NotRegistered) << answer.error().message;
  auto owner = polkit_owner_answer(answer, action);
  ASSERT_FALSE(owner);
  EXPECT_NE(owner.error().find("com.kolvarine.tarnixleaf.policy is not installed"), std::string::npos);
}

TEST_F(RealPolkitdTest, OurActionsAreDeclaredAndThisProcessIsAnAcceptedSubject) {
  if (!std::filesystem::exists(kInstalledPolicy)) GTEST_SKIP() << "run scripts/install-deps first";
  // Root may do anything, so each of our actions is authorized without a prompt.
  for (std::string_view action :
       {kPolkitViewRecoveryAction, kPolkitShowPairingQrAction, kPolkitUnlockAction}) {
    auto answer = authority_->check_authorization(action);
    ASSERT_TRUE(answer) << action << ": " << answer.error().message;
    EXPECT_TRUE(answer->authorized) << action;
  }
}

}  // namespace
}  // namespace tarnix::platform
