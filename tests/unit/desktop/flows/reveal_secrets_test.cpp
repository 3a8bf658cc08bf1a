// No copy of the recovery phrase is left in freed memory after a reveal. Its
// own program: it replaces the global allocation functions to watch freed
// blocks (tests/support/freed_memory_watch.hpp).
#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <vector>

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
  // The two longest words are the markers, each watched through its own
  // reveal: a copy of the phrase or of its words holds both, while unrelated
  // text can hold a short word (a word that starts a longer one) but hardly both.
  std::vector<std::string> words;
  {
    std::string_view phrase = made->phrase.view();
    std::size_t start = 0;
    while (start <= phrase.size()) {
      auto end = phrase.find(' ', start);
      if (end == std::string_view::npos) end = phrase.size();
      words.emplace_back(phrase.substr(start, end - start));
      start = end + 1;
    }
  }
  ASSERT_EQ(words.size(), 12U);
  std::stable_sort(words.begin(), words.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  const std::array<std::string, 2> markers{words[0], words[1]};
  auto port = std::make_shared<DroppingPort>();
  auto s = services();
  s.dialogs = port;
  s.owner_authenticator = std::make_shared<AllowingOwner>();
  auto c = new_controller(std::move(s), false);
  install_vault(*c, VaultInstall{false, made->vault, key, "", std::nullopt});

  // The watch sees an unwiped copy.
  EXPECT_GE(unwiped_blocks(markers[0], [&] { std::string copy = markers[0] + std::string(32, '.'); }), 1);

  int found = std::numeric_limits<int>::max();
  for (const auto& marker : markers) {
    port->shown = false;
    found = std::min(found, unwiped_blocks(marker, [&] { run(done(run_reveal_recovery(c))); }));
    EXPECT_TRUE(port->shown);
  }
  EXPECT_EQ(found, 0);
}

}  // namespace
}  // namespace tarnix::desktop::testing
