// The owner check over the real polkit protocol: our backend on the test
// session's private system bus, python3-dbusmock's polkitd template as the
// authority (see scripts/with-test-session).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

#include "platform/base/local_unlock.hpp"
#include "platform/linux/local_unlock_linux.hpp"
#include "platform/linux/polkit_actions.hpp"
#include "platform/linux/polkit_consent.hpp"
#include "platform/linux/service_set.hpp"
#include "tests/support/polkit_mock.hpp"
#include "tests/support/eventually.hpp"

namespace tarnix::platform {
namespace {

using tarnix::testing::PolkitMock;

// std::string copies of the action ids, because the mock's allow and hang lists hold std::string.
const std::string kView(kPolkitViewRecoveryAction);
const std::string kQr(kPolkitShowPairingQrAction);
const std::string kUnlock(kPolkitUnlockAction);

// Waits (without a deadline that decides the test) until the condition holds.
using testing::eventually;

// Puts the mock authority and the real client side by side. SetUp checks for the authority first.
// A skip ends SetUp before the mock exists and the test body does not run, so the bodies may
// dereference mock_ without a check.
class PolkitOwnerCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PolkitMock::present()) {
      GTEST_SKIP() << "no stand-in polkit authority; run inside scripts/with-test-session";
    }
    mock_.emplace();
  }

  // Optional so that no mock is built until SetUp has found the authority; a plain member would be
  // constructed before the skip could happen.
  std::optional<PolkitMock> mock_;
  // Shared with owner_, so cancel_pending() on this pointer reaches a check that owner_ has in
  // flight. It has to stay declared above owner_, whose initializer reads it: members are
  // initialized in declaration order.
  std::shared_ptr<PolkitAuthority> authority_ = std::make_shared<PolkitAuthority>();
  HelloOwnerAuthenticator owner_{std::make_shared<PolkitUserConsent>(authority_)};
};

TEST_F(PolkitOwnerCheckTest, FollowsTheAuthoritysAnswerPerAction) {
  struct Case {
    std::vector<std::string> allowed;
    std::string_view reason;
    bool confirmed;  // otherwise cancelled: the flows then show nothing
  };
  // Rows pair the granted actions with the reason asked for. With kView granted, the recovery
  // reason is confirmed, while the pairing reason maps to kQr and is refused. The last row shows
  // that the unlock grant does not open the recovery view.
  const Case cases[] = {
      {{kView}, kViewRecoveryReason, true},       {{kQr}, kShowPairingQrReason, true},
      {{kView, kQr}, kShowPairingQrReason, true}, {{}, kViewRecoveryReason, false},
      {{}, kShowPairingQrReason, false},          {{kView}, kShowPairingQrReason, false},
      {{kQr}, kViewRecoveryReason, false},        {{kUnlock}, kViewRecoveryReason, false},
  };
  for (const Case& c : cases) {
    // Replaces the previous row's grants instead of adding to them: the row with both actions is
    // followed by an empty one that must be refused.
    mock_->set_allowed(c.allowed);
    auto result = owner_.authenticate_owner(c.reason);
    if (c.confirmed) {
      // gtest evaluates the streamed text when the expectation fails, so error() is not read from
      // a successful result.
      EXPECT_TRUE(result) << c.reason << ": " << display_platform_error(result.error());
    } else {
      // ASSERT, not EXPECT: the lines below read error(), which needs a failed result.
      ASSERT_FALSE(result) << c.reason;
      EXPECT_EQ(result.error().kind(), PlatformError::Kind::Canceled) << c.reason;
      EXPECT_EQ(display_platform_error(result.error()), "User canceled.");
    }
  }
}

TEST_F(PolkitOwnerCheckTest, AReasonWithoutAnActionIsRefusedEvenWhenPolkitAllowsAll) {
  // The authority would say yes even to an action it does not know, so the refusal below has to
  // come from our side, where the reason finds no action.
  mock_->allow_unknown(true);
  auto result = owner_.authenticate_owner("Export everything");
  ASSERT_FALSE(result);
  // Biometric and not Canceled, because a cancelled check is shown to the user as nothing, and
  // this failure has a message to show.
  EXPECT_EQ(result.error().kind(), PlatformError::Kind::Biometric);
  EXPECT_EQ(display_platform_error(result.error()),
            "Cannot confirm it's you: no polkit action is defined for this request.");
}

TEST_F(PolkitOwnerCheckTest, ACancelledCheckReadsAsCanceledAndItsLateAnswerIsDropped) {
  // Switched on before the check starts, so that its cancel is among the recorded ones.
  mock_->record_cancels();
  mock_->hang_on({kView});
  // The check blocks while the mock withholds its answer, so it runs on another thread and leaves
  // this one free to cancel it.
  auto waiting =
      std::async(std::launch::async, [&] { return owner_.authenticate_owner(kViewRecoveryReason); });
  // Cancelling before the call has reached the authority could find nothing pending, and the check
  // would then go on waiting.
  ASSERT_TRUE(eventually([&] { return mock_->has_hanging_calls(); }));

  authority_->cancel_pending();
  auto result = waiting.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), PlatformError::Kind::Canceled);
  // The cancel reached polkit under the check's own cancellation id.
  ASSERT_TRUE(eventually([&] { return !mock_->cancelled_ids().empty(); }));
  const auto ids = mock_->cancelled_ids();
  ASSERT_EQ(ids.size(), 1u);
  // The prefix is compared and the rest of the id is left open, so the test does not depend on how
  // the ids are told apart.
  EXPECT_TRUE(ids[0].starts_with("tarnixleaf-check-")) << ids[0];

  // The withheld refusal now arrives; it must not answer the next check.
  mock_->hang_on({});
  // Granted before the old call is released, so the two answers differ: the late one is a refusal,
  // the new one a yes. If the late one were taken for the new check, the expectation below would
  // fail.
  mock_->set_allowed({kView});
  mock_->release_hanging_calls();
  EXPECT_TRUE(owner_.authenticate_owner(kViewRecoveryReason));
  EXPECT_FALSE(mock_->has_hanging_calls());
}

TEST_F(PolkitOwnerCheckTest, WithoutAnAuthorityTheRevealAndThePairingQrStayRefused) {
  mock_->allow_unknown(true);  // the authority elsewhere would allow anything
  // The session bus has no polkit on it.
  const char* session_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(session_bus, nullptr);
  // A bus that can be reached but has no polkit on it, so the failure tested is a missing
  // authority and not a broken connection.
  auto absent = std::make_shared<PolkitAuthority>(session_bus);
  EXPECT_FALSE(absent->answers());
  // The fixture's authority answers at the same moment, which shows that the refusals below belong
  // to the absent one and not to a mock that died.
  EXPECT_TRUE(authority_->answers());

  HelloOwnerAuthenticator owner(std::make_shared<PolkitUserConsent>(absent));
  for (std::string_view reason : {kViewRecoveryReason, kShowPairingQrReason}) {
    auto result = owner.authenticate_owner(reason);
    ASSERT_FALSE(result) << reason;
    EXPECT_EQ(result.error().kind(), PlatformError::Kind::Biometric);
    EXPECT_EQ(display_platform_error(result.error()),
              "Cannot confirm it's you: polkit does not answer on the system bus.");
  }
  // Quick unlock is not offered either.
  EXPECT_FALSE(create_polkit_local_unlock(absent)->check_local_unlock_available());
}

TEST_F(PolkitOwnerCheckTest, NormalModePicksPolkitWhenItAnswers) {
  auto services = build_platform_services(StartMode::Normal, {});
  EXPECT_TRUE(services.local_unlock->check_local_unlock_available());
  mock_->set_allowed({kQr});
  // One grant and two reasons through the same authenticator: the built services must map a reason
  // to its own action, not merely ask polkit something.
  EXPECT_TRUE(services.owner_authenticator->authenticate_owner(kShowPairingQrReason));
  auto refused = services.owner_authenticator->authenticate_owner(kViewRecoveryReason);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), PlatformError::Kind::Canceled);

  // Its cancel hook ends a prompt that is still open.
  mock_->hang_on({kView});
  auto waiting = std::async(std::launch::async, [&] {
    return services.owner_authenticator->authenticate_owner(kViewRecoveryReason);
  });
  ASSERT_TRUE(eventually([&] { return mock_->has_hanging_calls(); }));
  // The services were built without the fixture's authority_, so cancelling through that pointer
  // is no substitute; the hook is how this test reaches the prompt.
  services.cancel_owner_prompts();
  auto result = waiting.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), PlatformError::Kind::Canceled);
}

}  // namespace
}  // namespace tarnix::platform
