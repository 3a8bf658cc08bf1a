// The notice dialog and the recovery prompt against a scripted dialog port.
#include "desktop/flows/dialog_flows.hpp"

#include "flows_fixture.hpp"
#include "scripted_dialog_port.hpp"

namespace tarnix::desktop::testing {
namespace {

class DialogFlowsTest : public FlowsTest {
 protected:
  // The port has to be in the services before they are moved into the controller. The KDF is lent
  // as a raw pointer to a fixture member, so the fixture must outlive whatever derives with it.
  std::shared_ptr<Controller> controller() {
    auto s = services();
    s.dialogs = port;
    auto c = new_controller(std::move(s), true);
    c->flow_slots().pin_kdf = &kdf;
    return c;
  }
  std::shared_ptr<ScriptedDialogPort> port = std::make_shared<ScriptedDialogPort>();
};

TEST_F(DialogFlowsTest, NoticeWaitsForAnyAnswerAndNeedsNoPort) {
  run([]() -> boost::asio::awaitable<int> {
    co_await show_notice_dialog(nullptr, "t", "m", true);
    co_return 0;
  }());
  // Any answer ends the wait: "x" stands for no particular button.
  port->expect<NoticeDialog>(DialogChoice{"x"});
  // The port goes in as a parameter, which the coroutine frame keeps; a capture would live only in
  // the lambda object.
  run([](std::shared_ptr<DialogPort> p) -> boost::asio::awaitable<int> {
    co_await show_notice_dialog(p, "Title", "Message", true);
    co_return 0;
  }(port));
  auto requests = port->requests();
  // One request, not two: the call with a null port completed without asking.
  ASSERT_EQ(requests.size(), 1u);
  const auto& notice = std::get<NoticeDialog>(requests[0]);
  EXPECT_EQ(notice.title, "Title");
  EXPECT_EQ(notice.message, "Message");
  EXPECT_TRUE(notice.is_error);
}

TEST_F(DialogFlowsTest, RecoveryPromptAnswers) {
  const VaultKey key = new_vault_key();
  auto made = create_vault_with_new_phrase({}, key);
  const std::string phrase(made->phrase.view());
  // A well-formed phrase that belongs to a different key, so it must not open the first vault.
  auto other = create_vault_with_new_phrase({}, new_vault_key());
  auto c = controller();
  struct Case {
    std::string name;
    DialogResponse answer;
    // When set, the entered phrase must also lead to this very key; a phrase that opens the vault
    // still fails against another one.
    std::optional<VaultKey> expected;
    bool unlocks;
  };
  const std::vector<Case> cases = {
      {"phrase with spaces", DialogText{SecureString("  " + phrase + "\n")}, std::nullopt, true},
      {"verify mode", DialogText{SecureString(phrase)}, key, true},
      {"verify mode, another key", DialogText{SecureString(phrase)}, new_vault_key(), false},
      {"another vault's phrase", DialogText{SecureString(std::string(other->phrase.view()))}, std::nullopt,
       false},
      {"cancelled", DialogCancelled{}, std::nullopt, false},
      {"a choice", DialogChoice{"skip"}, std::nullopt, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    port->expect<RecoveryEntryDialog>(tc.answer);
    auto result = run(prompt_recovery_unlock(c, made->vault, "T", "S", "A", tc.expected));
    EXPECT_EQ(result.has_value(), tc.unlocks);
    if (result) {
      EXPECT_EQ(result->key, key);
      // The entry comes back trimmed: the first case types two spaces before the phrase and a
      // newline after it.
      EXPECT_EQ(result->entry.view(), phrase);
    }
    // The prompt hands its result to the caller alone; the session slot stays empty after success
    // and failure alike.
    EXPECT_FALSE(*c->flow_slots().recovery_session.lock());
  }
  const auto requests = port->requests();
  // Index 1 is the "verify mode" row, the first with an expected key, hence verify_only.
  // Reordering the cases breaks this.
  const auto& request = std::get<RecoveryEntryDialog>(requests[1]);
  EXPECT_EQ(request.title, "T");
  EXPECT_EQ(request.subtitle, "S");
  EXPECT_EQ(request.action_title, "A");
  EXPECT_TRUE(request.verify_only);
}

}  // namespace
}  // namespace tarnix::desktop::testing
