// The pairing import, its PIN slot, the clipboard, the camera and the QR display.
#include <gtest/gtest.h>

#include "core/pairing/pairing_qr.hpp"
#include "core/pairing/pairing_text.hpp"
#include "desktop/sync_setup/pair_qr.hpp"
#include "desktop/sync_setup/pairing_camera.hpp"
#include "desktop/sync_setup/pairing_import.hpp"
#include "platform/base/unsupported.hpp"
#include "setup_fixture.hpp"

namespace tarnix::desktop::testing {
namespace {

class TestClipboard final : public platform::Clipboard {
 public:
  std::optional<std::vector<std::uint8_t>> image;
  std::optional<std::string> text;
  platform::PlatformStatus copy_sensitive_text(std::string_view, std::chrono::milliseconds) override {
    return {};
  }
  void clear_clipboard_now() override {}
  std::optional<SecureString> read_clipboard_text() override {
    if (!text) return std::nullopt;
    return SecureString(*text);
  }
  std::optional<platform::ClipboardImage> read_clipboard_image() override {
    if (!image) return std::nullopt;
    return platform::ClipboardImage{*image};
  }
  std::vector<std::filesystem::path> read_clipboard_files() override { return {}; }
};

class TestScanHandle final : public platform::QrScanHandle {
 public:
  void stop_qr_scan() override { stopped = true; }
  std::atomic<bool> stopped{false};
};

// A scanner whose callbacks the test drives; `during_start` runs inside start.
class TestScanner final : public platform::QrCameraScanner {
 public:
  // The callbacks and the handle are stored before during_start runs, so a test can deliver a
  // detection while the caller has not yet received the handle and so cannot stop it through that.
  std::expected<std::shared_ptr<platform::QrScanHandle>, platform::PlatformError> start_qr_camera_scan(
      platform::QrScanCallbacks given) override {
    callbacks = std::move(given);
    auto handle = std::make_shared<TestScanHandle>();
    handles.push_back(handle);
    if (during_start) during_start();
    return handle;
  }
  // Handles of stopped scans stay in the list and count as zero: after two starts of which the
  // first was stopped, the result is 1.
  std::size_t running() const {
    std::size_t n = 0;
    for (const auto& h : handles) n += h->stopped ? 0 : 1;
    return n;
  }
  platform::QrScanCallbacks callbacks;
  std::vector<std::shared_ptr<TestScanHandle>> handles;
  std::function<void()> during_start;
};

class TestOwner final : public platform::OwnerAuthenticator {
 public:
  // A default value is success, so the owner passes the check until a test puts an error here.
  platform::PlatformStatus answer;
  platform::PlatformStatus authenticate_owner(std::string_view) override { return answer; }
};

class PairingTest : public SetupTest {
 protected:
  std::shared_ptr<Controller> make_pairing_controller() {
    auto s = sync_services();
    s.dialogs = dialogs;
    s.clipboard = clipboard;
    s.camera = scanner;
    s.owner_authenticator = owner;
    auto made = new_controller(s, false);
    observed = made;
    return made;
  }
  // The key stays null unless a test asks for the full form. The payload is a temporary, so its
  // text is copied into a string before it goes.
  std::string plain_text(const json::VaultId& id, PairingMode mode = PairingMode::Sync,
                         const VaultKey* key = nullptr) {
    return std::string(build_pairing_payload(mode, id, key, bucket_config(), "PAIRED-SECRET")->view());
  }
  std::string sealed_text(const json::VaultId& id, std::string_view pin) {
    return *seal_pairing_payload(PairingMode::Sync, id, nullptr, bucket_config(), "PAIRED-SECRET", pin);
  }
  // Waits for an idle controller after the flow, because a successful import starts further work
  // whose results the tests read.
  void import() {
    run([](std::shared_ptr<Controller> c) -> boost::asio::awaitable<int> {
      co_await pairing_import_flow(c);
      co_return 0;
    }(c));
    ASSERT_TRUE(eventually([&] { return idle(*c); }));
  }
  bool pin_slot_empty() { return !c->pairing_pin_prompt().lock()->has_value(); }

  std::shared_ptr<TestClipboard> clipboard = std::make_shared<TestClipboard>();
  std::shared_ptr<TestScanner> scanner = std::make_shared<TestScanner>();
  std::shared_ptr<TestOwner> owner = std::make_shared<TestOwner>();
  // Must stay the last of these members: they are initialised in order of declaration, and
  // make_pairing_controller() copies the clipboard, scanner and owner pointers, which would not
  // exist yet if c stood above them.
  std::shared_ptr<Controller> c = make_pairing_controller();
};

TEST_F(PairingTest, PlainTextsImportWithoutAPinAndNeverStoreTheVaultKey) {
  for (auto mode : {PairingMode::Sync, PairingMode::Full}) {
    auto vault = open_vault(*c, false, notebook({}));
    // The blanks and the line break around the text check that the import trims it. Only the full
    // form carries the vault key.
    dialogs->then_answer(DialogText{SecureString(
        "\n  " + plain_text(vault.document.id, mode, mode == PairingMode::Full ? &vault.key : nullptr) +
        "  ")});
    import();
    EXPECT_TRUE(dialogs->requests_of<EnterPairingPinDialog>().empty());
    EXPECT_TRUE(dialogs->requests_of<ImportPairingQrDialog>().back().camera_available);  // a working scanner
    for (const auto& n : dialogs->requests_of<NoticeDialog>()) ADD_FAILURE() << n.message;
    ASSERT_TRUE(secrets->load_secret(vault.document.id));
    EXPECT_EQ(secrets->load_secret(vault.document.id)->view(), "PAIRED-SECRET");
    ASSERT_TRUE(c->state().lock()->sync_settings);
    EXPECT_EQ(c->state().lock()->sync_settings->config, bucket_config());
    // The secret belongs in the secret store; the settings file must not contain it in clear text.
    EXPECT_EQ(file_text(settings_path()).find("PAIRED-SECRET"), std::string::npos);
    EXPECT_EQ(sync_ui->statuses().front(), kCheckingPairing);
    for (const auto& [key, bytes] : bucket->objects()) bucket->erase(key);  // the next vault starts afresh
  }
}

TEST_F(PairingTest, ASealedTextGoesThroughThePinDialogAndItsSlot) {
  auto vault = open_vault(*c, false, notebook({}));
  const auto sealed = sealed_text(vault.document.id, "123456");
  dialogs->then_answer(DialogText{SecureString(sealed)});
  bool slot_held_text = false;
  // Looks at the slot while the PIN dialog is open, the only time it should hold the sealed text.
  // The slot's lock is freed when this answer returns, so the flow can empty it.
  dialogs->then([&](const DialogRequest&) -> DialogResponse {
    auto slot = c->pairing_pin_prompt().lock();
    slot_held_text = slot->has_value() && (*slot)->view() == sealed;
    // The space checks that a PIN typed in groups is accepted: 123 456 opens what was sealed with
    // 123456.
    return DialogText{SecureString("123 456")};
  });
  import();
  EXPECT_TRUE(slot_held_text);
  EXPECT_TRUE(pin_slot_empty());
  EXPECT_EQ(secrets->load_secret(vault.document.id)->view(), "PAIRED-SECRET");
}

TEST_F(PairingTest, ACancelledPinDialogEndsQuietlyWithTheSlotEmpty) {
  auto vault = open_vault(*c, false, notebook({}));
  dialogs->then_answer(DialogText{SecureString(sealed_text(vault.document.id, "123456"))});
  // Cancelling is a choice and not a failure, so no notice appears; the slot and the switch flag
  // must be cleared on this path as well.
  dialogs->then_answer(DialogCancelled{});
  import();
  EXPECT_TRUE(pin_slot_empty());
  EXPECT_TRUE(dialogs->requests_of<NoticeDialog>().empty());
  EXPECT_FALSE(c->state().lock()->vault_switch_in_progress);
  EXPECT_FALSE(secrets->load_secret(vault.document.id));
}

TEST_F(PairingTest, AWrongPinFailsWithTheCodecsText) {
  auto vault = open_vault(*c, false, notebook({}));
  dialogs->then_answer(DialogText{SecureString(sealed_text(vault.document.id, "123456"))});
  // A PIN of the right length that does not match takes the error path: one notice, and the slot
  // is emptied just as after success.
  dialogs->then_answer(DialogText{SecureString("654321")});
  import();
  auto notices = dialogs->requests_of<NoticeDialog>();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].title, "Could not import pairing QR");
  EXPECT_TRUE(pin_slot_empty());
}

TEST_F(PairingTest, AnotherVaultsTextShowsItsId) {
  auto vault = open_vault(*c, false, notebook({}));
  const auto other = new_vault_id();
  // The text is valid in itself and only its id differs from the open vault's, so the import must
  // compare the two before it stores the secret or the settings.
  dialogs->then_answer(DialogText{SecureString(plain_text(other))});
  import();
  auto notices = dialogs->requests_of<NoticeDialog>();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].title, "Different Vault in Pairing QR");
  EXPECT_EQ(notices[0].message, "This pairing QR is for vault " + other.to_lower() +
                                    ". To switch vaults, back up first or open it from a fresh setup.");
  EXPECT_FALSE(secrets->load_secret(vault.document.id));
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

TEST_F(PairingTest, AVaultLockedMeanwhileGivesActiveVaultChanged) {
  auto vault = open_vault(*c, false, notebook({}));
  const auto text = plain_text(vault.document.id);
  // The vault is locked while the import dialog is open, so the text names a vault that was active
  // when the flow began but no longer is when it resumes.
  dialogs->then([&](const DialogRequest&) -> DialogResponse {
    lock_vault_state(*c);
    return DialogText{SecureString(text)};
  });
  import();
  auto notices = dialogs->requests_of<NoticeDialog>();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].message, "Active vault changed.");
}

TEST_F(PairingTest, NonPairingAnswersEndSilently) {
  open_vault(*c, false, notebook({}));
  dialogs->then_answer(DialogText{SecureString("hello")});
  import();
  // The single request is the import dialog itself, which shows that neither a PIN dialog nor a
  // notice followed.
  EXPECT_EQ(dialogs->requests().size(), 1u);
  EXPECT_TRUE(sync_ui->statuses().empty());
}

// A flow that unwinds while its PIN dialog waits leaves the slot empty.
class ThrowingPinDialogs final : public tarnix::testing::QuietDialogPort {
 public:
  // The exception is raised when the dialog is awaited, so it passes through the waiting flow as
  // the loss of its window would. Other requests are simply cancelled.
  boost::asio::awaitable<DialogResponse> request_dialog(DialogRequest request) override {
    if (std::holds_alternative<EnterPairingPinDialog>(request)) throw std::runtime_error("window gone");
    co_return DialogCancelled{};
  }
};

TEST_F(PairingTest, AnAbandonedPinPromptEmptiesTheSlot) {
  auto s = sync_services();
  s.dialogs = std::make_shared<ThrowingPinDialogs>();
  auto other = new_controller(s, false);
  auto vault = open_vault(*other, false, notebook({}));
  // The exception is caught inside the coroutine and turned into a result, so the test can go on
  // to inspect the slot. The text is passed by value because the coroutine keeps its own copy.
  const bool threw = run([](std::shared_ptr<Controller> c, std::string text) -> boost::asio::awaitable<bool> {
    try {
      (void)co_await open_pairing_with_pin(c, std::move(text));
    } catch (const std::exception&) {
      co_return true;
    }
    co_return false;
  }(other, sealed_text(vault.document.id, "123456")));
  EXPECT_TRUE(threw);
  EXPECT_FALSE(other->pairing_pin_prompt().lock()->has_value());
}

TEST_F(PairingTest, TheClipboardsImageComesFirstThenItsText) {
  const auto id = new_vault_id();
  // An image that holds a readable code is not enough: its content is no pairing text, so the
  // reader has to go on to the clipboard's text.
  clipboard->image = *render_pairing_qr_png("just a QR code", 4);
  clipboard->text = "  " + plain_text(id) + "\n";
  auto read = run(read_pairing_from_clipboard(c));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, plain_text(id));
  // Now the roles are swapped. Only the image holds a pairing text, so the result cannot have come
  // from the text.
  clipboard->image = *render_pairing_qr_png(plain_text(id, PairingMode::Sync), 4);
  clipboard->text = "not pairing";
  EXPECT_EQ(*run(read_pairing_from_clipboard(c)), plain_text(id));
  // The text is still there but useless, so both sources fail and the error names both.
  clipboard->image.reset();
  EXPECT_EQ(run(read_pairing_from_clipboard(c)).error(),
            "Clipboard does not contain a readable QR image or pairing string.");
}

TEST_F(PairingTest, CameraFramesDetectionsAndStarts) {
  ASSERT_TRUE(start_pairing_camera(c));
  // These three bytes become the four base64 characters /9j/ in the expected event: split into
  // groups of six bits they are 63, 61, 35 and 63.
  scanner->callbacks.on_preview_frame({0xff, 0xd8, 0xff});
  // A code that is no pairing text neither ends the scan nor reaches the dialogs, as the event
  // list below has no entry for it.
  scanner->callbacks.on_text("not a pairing text");
  EXPECT_EQ(scanner->running(), 1u);
  // Starting again leaves exactly one scan.
  ASSERT_TRUE(start_pairing_camera(c));
  EXPECT_EQ(scanner->running(), 1u);
  const auto text = plain_text(new_vault_id());
  // A pairing text ends the scan and is reported trimmed.
  scanner->callbacks.on_text("  " + text + " ");
  EXPECT_EQ(scanner->running(), 0u);
  EXPECT_EQ(dialogs->camera_events(),
            (std::vector<std::string>{"frame:data:image/jpeg;base64,/9j/", "detected:" + text}));
  // A detection while the scanner starts leaves no scan behind.
  scanner->during_start = [&] { scanner->callbacks.on_text(text); };
  // Here the text arrives before the scanner has returned its handle, so the detection has nothing
  // to stop. The start itself must notice this and stop the new scan instead of keeping it.
  ASSERT_TRUE(start_pairing_camera(c));
  EXPECT_EQ(scanner->running(), 0u);
  EXPECT_FALSE(*c->pairing_camera_scan().lock());
  // Called with no scan kept, which has to be harmless.
  stop_pairing_camera(*c);
}

TEST_F(PairingTest, TheUnsupportedScannerFailsWithItsText) {
  auto s = sync_services();
  s.camera = std::make_shared<platform::UnsupportedQrCameraScanner>();
  auto other = new_controller(s, false);
  // Availability is known without starting a scan, so the dialog can be told beforehand that there
  // is no camera.
  EXPECT_FALSE(pairing_camera_available(*other));
  EXPECT_EQ(start_pairing_camera(other).error(),
            "Camera QR scanning is not implemented on this platform yet.");
  stop_pairing_camera(*other);
}

TEST_F(PairingTest, PairQrShowsTheFullFormOnlyWithAKeyAndAfterTheOwner) {
  auto vault = open_synced_vault(*c, notebook({}));
  auto show = [&] {
    run([](std::shared_ptr<Controller> c) -> boost::asio::awaitable<int> {
      co_await pair_qr_flow(c);
      co_return 0;
    }(c));
  };
  show();
  EXPECT_EQ(dialogs->pairing_displays, 1);
  EXPECT_TRUE(dialogs->pairing_display_had_key);
  EXPECT_FALSE(c->state().lock()->sensitive_display_open);
  // An owner who cancels gets no display and no notice; the count stays at the 1 of the first
  // call.
  owner->answer = std::unexpected(platform::PlatformError::canceled());
  show();
  EXPECT_EQ(dialogs->pairing_displays, 1);
  EXPECT_TRUE(dialogs->requests_of<NoticeDialog>().empty());
  // Any other error is told to the user, but still shows no code: failing to check the owner does
  // not count as passing.
  owner->answer = std::unexpected(platform::PlatformError::unsupported("No owner check here."));
  show();
  ASSERT_EQ(dialogs->requests_of<NoticeDialog>().size(), 1u);
  EXPECT_EQ(dialogs->requests_of<NoticeDialog>()[0].title, "Could not authenticate to show pairing QR");
  // Without the secret, or while a display is open, nothing happens.
  owner->answer = {};
  c->state().lock()->sensitive_display_open = true;
  show();
  // Cleared again so that the last call is stopped by the missing secret and not by the flag.
  c->state().lock()->sensitive_display_open = false;
  secrets->delete_secret(vault.document.id);
  show();
  EXPECT_EQ(dialogs->pairing_displays, 1);
}

}  // namespace
}  // namespace tarnix::desktop::testing
