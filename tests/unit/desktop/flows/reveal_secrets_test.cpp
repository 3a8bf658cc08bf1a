// No copy of the recovery phrase is left in freed memory after a reveal. Its
// own program: it replaces the global allocation functions to watch freed
// blocks (tests/support/freed_memory_watch.hpp).
#include "core/vault/vault.hpp"
#include "desktop/flows/recovery_commands.hpp"
#include "flow_script_port.hpp"
#include "flows_fixture.hpp"
#include "tests/support/freed_memory_watch.hpp"

namespace tarnix::desktop::testing {
namespace {

using tarnix::testing_support::unwiped_blocks;

class AllowingOwner final : public platform::OwnerAuthenticator {
 public:
  platform::PlatformStatus authenticate_owner(std::string_view) override { return {}; }
};

// Takes the words as the security-details window does and drops them.
class DroppingPort final : public tarnix::testing::QuietDialogPort {
 public:
  boost::asio::awaitable<void> show_reveal_recovery(std::optional<std::vector<SecureString>> words,
                                                    std::optional<SecureString>, std::string) override {
    shown = words.has_value() && words->size() == 12;
    co_return;
  }
  std::atomic<bool> shown{false};
};

class RevealSecretsTest : public FlowsTest {};

TEST_F(RevealSecretsTest, NoWordOfThePhraseIsLeftInFreedMemory) {
  auto key = new_vault_key();
  auto made = create_vault_with_new_phrase(bytes_of(""), key);
  ASSERT_TRUE(made);
  // The longest word is the marker: short words may turn up in unrelated text.
  std::string marker;
  {
    std::string_view phrase = made->phrase.view();
    std::size_t start = 0;
    while (start <= phrase.size()) {
      auto end = phrase.find(' ', start);
      if (end == std::string_view::npos) end = phrase.size();
      if (end - start > marker.size()) marker = std::string(phrase.substr(start, end - start));
      start = end + 1;
    }
  }
  auto port = std::make_shared<DroppingPort>();
  auto s = services();
  s.dialogs = port;
  s.owner_authenticator = std::make_shared<AllowingOwner>();
  auto c = new_controller(std::move(s), false);
  install_vault(*c, VaultInstall{false, made->vault, key, "", std::nullopt});

  // The watch sees an unwiped copy.
  EXPECT_GE(unwiped_blocks(marker, [&] { std::string copy = marker + std::string(32, '.'); }), 1);

  const int found = unwiped_blocks(marker, [&] { run(done(run_reveal_recovery(c))); });
  EXPECT_TRUE(port->shown);
  EXPECT_EQ(found, 0);
}

}  // namespace
}  // namespace tarnix::desktop::testing
