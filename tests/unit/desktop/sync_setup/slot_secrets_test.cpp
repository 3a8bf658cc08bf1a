// The prompt slots of the sync set-up (the sealed pairing text waiting for
// its PIN, the recovery prompt's expected key) leave no copy of a vault key
// in freed memory, and the slot's check answers "no longer active", after a
// prompt that finished, failed, was cancelled or was dropped mid-wait. A
// program of its own: it replaces the allocation functions.
#include <gtest/gtest.h>

#include <condition_variable>

#include "core/pairing/pairing_text.hpp"
#include "desktop/flows/dialog_flows.hpp"
#include "desktop/flows/recovery_session.hpp"
#include "desktop/sync_setup/join_sync_branch.hpp"
#include "platform/runtime/sleep.hpp"
#include "setup_fixture.hpp"
#include "tests/support/freed_memory_watch.hpp"
#include "tests/support/quiet_dialog_port.hpp"

namespace tarnix::desktop::testing {
namespace {

using tarnix::testing_support::unwiped_blocks;

constexpr std::string_view kPairingPin = "482913";

class CheapKdf final : public PinKdf {
 public:
  SecureBytes derive(std::span<const std::uint8_t> pin, std::span<const std::uint8_t> salt,
                     std::uint32_t) const override {
    return pbkdf2_pin_kdf().derive(pin, salt, 1);
  }
};

// Answers in order; an empty answer waits (on the virtual clock, which never
// moves) until the task is dropped.
class HangingDialogs final : public tarnix::testing::QuietDialogPort {
 public:
  explicit HangingDialogs(std::shared_ptr<platform::Clock> clock) : clock_(std::move(clock)) {}
  void then(std::optional<DialogResponse> answer) { script_.push_back(std::move(answer)); }
  boost::asio::awaitable<DialogResponse> request_dialog(DialogRequest) override {
    std::optional<DialogResponse> next;
    if (!script_.empty()) {
      next = std::move(script_.front());
      script_.pop_front();
    } else {
      next = DialogCancelled{};
    }
    if (next) co_return std::move(*next);
    {
      std::lock_guard guard(mutex_);
      hanging_ = true;
    }
    cv_.notify_all();
    co_await platform::sleep_for(*clock_, std::chrono::hours(24 * 365));
    co_return DialogCancelled{};
  }
  void wait_until_hanging() {
    std::unique_lock guard(mutex_);
    cv_.wait(guard, [&] { return hanging_; });
  }

 private:
  std::shared_ptr<platform::Clock> clock_;
  std::deque<std::optional<DialogResponse>> script_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool hanging_ = false;
};

enum class End { Finished, Failed, Cancelled, Dropped };
const char* name_of(End end) {
  switch (end) {
    case End::Finished:
      return "finished";
    case End::Failed:
      return "failed";
    case End::Cancelled:
      return "cancelled";
    case End::Dropped:
      return "dropped";
  }
  return "";
}

class SlotSecretsTest : public SetupTest {
 protected:
  ~SlotSecretsTest() override { stop_work(); }  // `kdf` serves the controller's jobs

  struct Shared {
    NotebookVault document;
    VaultKey key;
    std::string phrase;
  };
  Shared shared_vault() {
    auto key = new_vault_key();
    auto created = create_vault_with_new_phrase(bytes_of(state_json(notebook({}))), key);
    EXPECT_TRUE(created);
    return Shared{created->vault, key, std::string(created->phrase.view())};
  }
  std::shared_ptr<Controller> controller(const std::shared_ptr<HangingDialogs>& port) {
    auto s = sync_services();
    s.dialogs = port;
    auto made = new_controller(s, true);
    made->flow_slots().pin_kdf = &kdf;
    return made;
  }
  // Runs the task to its end, or until the port hangs and then drops it.
  void run_or_drop(End end, const std::shared_ptr<HangingDialogs>& port, boost::asio::awaitable<void> task) {
    if (end != End::Dropped) {
      run([](boost::asio::awaitable<void> t) -> boost::asio::awaitable<int> {
        co_await std::move(t);
        co_return 0;
      }(std::move(task)));
      return;
    }
    auto handle = runtime->spawn(std::move(task));
    port->wait_until_hanging();
    handle.abort();
    handle.wait();
  }
  static std::string_view marker_of(const VaultKey& key) {
    const auto bytes = key.bytes();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }
  CheapKdf kdf;
};

TEST_F(SlotSecretsTest, TheSealedPairingTextsKeyIsGoneAfterEveryEndOfItsPinPrompt) {
  auto shared = shared_vault();
  put_checkpoint(TestVault{shared.document, shared.key});
  // Sealed before the watch starts: the key is in memory only as this test's
  // own (zeroing) copy until the prompt opens the text.
  const std::string text = *seal_pairing_payload(PairingMode::Full, shared.document.id, &shared.key,
                                                 bucket_config(), "SECRET", kPairingPin);
  for (End end : {End::Finished, End::Failed, End::Cancelled, End::Dropped}) {
    SCOPED_TRACE(name_of(end));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto port = std::make_shared<HangingDialogs>(clock);
    port->then(DialogChoice{"import_qr"});
    port->then(DialogText{SecureString(text)});
    switch (end) {
      case End::Finished:
        port->then(DialogText{SecureString(kPairingPin)});
        port->then(DialogText{SecureString("1234")});  // the main PIN
        port->then(DialogChoice{"skip"});
        break;
      case End::Failed:
        port->then(DialogText{SecureString("000000")});
        break;
      case End::Cancelled:
        port->then(DialogCancelled{});
        break;
      case End::Dropped:
        port->then(std::nullopt);
        break;
    }
    auto c = controller(port);
    const int left = unwiped_blocks(marker_of(shared.key), [&] {
      run_or_drop(end, port, [](std::shared_ptr<Controller> c, End end) -> boost::asio::awaitable<void> {
        auto outcome = co_await run_join_sync_branch(c);
        EXPECT_EQ(outcome && *outcome, end == End::Finished);
      }(c, end));
    });
    EXPECT_EQ(left, 0);
    EXPECT_FALSE(c->pairing_pin_prompt().lock()->has_value());
  }
}

TEST_F(SlotSecretsTest, APlainPairingTextIsGoneOnceRead) {
  auto shared = shared_vault();
  put_checkpoint(TestVault{shared.document, shared.key});
  const std::string text = std::string(
      build_pairing_payload(PairingMode::Full, shared.document.id, &shared.key, bucket_config(), "SECRET")
          ->view());
  // Any stretch of its body gives the text away (it decodes to the key).
  const std::string marker = text.substr(text.size() / 2, 40);
  for (bool opens : {true, false}) {
    SCOPED_TRACE(opens ? "opened" : "ended by a notice");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto port = std::make_shared<HangingDialogs>(clock);
    port->then(DialogChoice{"import_qr"});
    port->then(DialogText{SecureString(text)});
    if (opens) {
      port->then(DialogText{SecureString("1234")});
      port->then(DialogChoice{"skip"});
    } else {
      // The bucket refuses every request: "Could not load synced vault".
      bucket->fault = [](const testing_support::BucketRequest&) {
        return testing_support::BucketFault::Status500;
      };
    }
    auto c = controller(port);
    const int left = unwiped_blocks(marker, [&] {
      run_or_drop(End::Finished, port,
                  [](std::shared_ptr<Controller> c, bool opens) -> boost::asio::awaitable<void> {
                    auto outcome = co_await run_join_sync_branch(c);
                    EXPECT_EQ(outcome && *outcome, opens);
                  }(c, opens));
    });
    EXPECT_EQ(left, 0);
  }
}

TEST_F(SlotSecretsTest, TheRecoveryPromptsExpectedKeyIsGoneAfterEveryEnd) {
  auto shared = shared_vault();
  for (End end : {End::Finished, End::Failed, End::Cancelled, End::Dropped}) {
    SCOPED_TRACE(name_of(end));
    auto port = std::make_shared<HangingDialogs>(clock);
    switch (end) {
      case End::Finished:
        port->then(DialogText{SecureString(shared.phrase)});
        break;
      case End::Failed:
        port->then(DialogText{
            SecureString("legal winner thank year wave sausage worth useful legal winner thank yellow")});
        break;
      case End::Cancelled:
        port->then(DialogCancelled{});
        break;
      case End::Dropped:
        port->then(std::nullopt);
        break;
    }
    auto c = controller(port);
    const int left = unwiped_blocks(marker_of(shared.key), [&] {
      run_or_drop(end, port,
                  [](std::shared_ptr<Controller> c, NotebookVault vault, VaultKey expected,
                     End end) -> boost::asio::awaitable<void> {
                    auto entry = co_await prompt_recovery_unlock(
                        c, std::move(vault), "Verify", "Enter the words", "Verify", std::move(expected));
                    EXPECT_EQ(entry.has_value(), end == End::Finished);
                  }(c, shared.document, shared.key, end));
    });
    EXPECT_EQ(left, 0);
    auto check = dialog_validate_recovery(*c, shared.phrase);
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error(), kRecoverySessionInactive);
  }
}

}  // namespace
}  // namespace tarnix::desktop::testing
