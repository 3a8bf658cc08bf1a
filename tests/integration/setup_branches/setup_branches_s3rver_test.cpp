// A fresh device joins a synced vault from the S3-compatible test server,
// by typed bucket settings and by a pairing text, with the secret in the
// session's real keyring; the page's "open the library" runs the program's
// set-up branches, and the settings window then shows the bucket and its
// instant-sync card.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/pairing/pairing_text.hpp"
#include "core/s3/s3_client.hpp"
#include "core/sync/checkpoint.hpp"
#include "core/vault/vault.hpp"
#include "desktop/flows/open_library_command.hpp"
#include "desktop/flows/open_library_flow.hpp"
#include "desktop/flows/settings_state.hpp"
#include "desktop/program/library_setup_program.hpp"
#include "desktop/program/program_bindings.hpp"
#include "desktop/shell/setup_app.hpp"
#include "platform/base/paths.hpp"
#include "platform/linux/secret_service_credentials.hpp"
#include "platform/net/http_s3_transport.hpp"
#include "sync_fixture.hpp"
#include "tests/support/quiet_dialog_port.hpp"
#include "tests/support/s3rver_process.hpp"

namespace tarnix::desktop::testing {
namespace {
namespace fs = std::filesystem;

// The page's answers, one per dialog in order; every request is kept.
class PageAnswers final : public tarnix::testing::QuietDialogPort {
 public:
  boost::asio::awaitable<DialogResponse> request_dialog(DialogRequest request) override {
    co_return answer_for(request);
  }
  // The request is recorded before an answer is picked, so a dialog that gets no scripted reply
  // still shows up in `requests`. Once the script runs out, each further dialog is cancelled,
  // which ends an unexpected question instead of leaving the flow waiting.
  DialogResponse answer_for(const DialogRequest& request) {
    std::lock_guard guard(mutex);
    requests.push_back(request);
    if (script.empty()) return DialogCancelled{};
    DialogResponse next = std::move(script.front());
    script.pop_front();
    return next;
  }
  // Guards both `script` and `requests`; the fixture's helpers and the tests take it too when they
  // touch either one.
  std::mutex mutex;
  std::deque<DialogResponse> script;
  std::vector<DialogRequest> requests;
};

class CheapKdf final : public PinKdf {
 public:
  // Keeps the real PBKDF2 derivation but drops the count the caller asks for and passes 1, so the
  // tests don't pay for the full cost.
  SecureBytes derive(std::span<const std::uint8_t> pin, std::span<const std::uint8_t> salt,
                     std::uint32_t) const override {
    return pbkdf2_pin_kdf().derive(pin, salt, 1);
  }
};

DialogResponse typed(std::string_view text) {
  return DialogText{SecureString(text)};
}
DialogResponse choice(std::string action) {
  return DialogChoice{std::move(action)};
}

class SetupBranchesS3rver : public ControllerTest {
 protected:
  // The fixture's own members are destroyed before the base class destructor runs, so stopping the
  // work there would come too late for `kdf`.
  ~SetupBranchesS3rver() override { stop_work(); }  // `kdf` serves the controller's jobs

  // Reads `data` and `page` as they are at the moment of the call. The table test relies on this:
  // it replaces both and calls SetUp again to get a separate device.
  void SetUp() override {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
      GTEST_SKIP() << "no D-Bus session bus; run inside scripts/with-test-session";
    ASSERT_TRUE(s3) << "the S3 test server did not start";
    auto s = services();
    s.data_dir = data;
    s.ui = sync_ui;
    s.dialogs = page;
    s.secret_store = keyring;
    c = new_controller(s, true);
    // A plain pointer to a fixture member, so no controller job may run after `kdf` is gone.
    c->flow_slots().pin_kdf = &kdf;
    // The program's own hooks, as its set-up gives them to the controller.
    SetupOptions options;
    add_program_parts(options);
    auto state = std::make_shared<DesktopState>();
    state->controller = c;
    options.on_state_ready(nullptr, state);
  }
  // The keyring belongs to the session and outlives the test, so the secrets of every vault made
  // here are deleted by id. `c` is still null when SetUp skipped, since gtest calls TearDown in
  // that case as well.
  void TearDown() override {
    for (const auto& id : tracked) keyring->delete_secret(id);
    if (c) eventually([&] { return !c->state().lock()->sync_running.running; });
  }

  // The prefix keeps vaults apart within the single bucket, so rows of the table test that share a
  // server don't find each other's vaults. `notify_url` stays at its default here.
  S3SyncConfig config(std::string prefix) {
    S3SyncConfig config;
    config.endpoint = "http://127.0.0.1:" + std::to_string(s3->port());
    config.region = "us-east-1";
    config.bucket = "notebook";
    config.prefix = std::move(prefix);
    // Puts the bucket name in the URL path; a bare IP address can't carry it as a subdomain.
    config.path_style = true;
    config.access_key_id = "S3RVER";
    return config;
  }
  struct Shared {
    NotebookVault document;
    VaultKey key;
    std::string phrase;
  };
  // A vault another device has synced: its checkpoint is in the bucket.
  Shared put_vault(const S3SyncConfig& settings) {
    auto key = new_vault_key();
    auto json = state_json(notebook({make_note("n1", "From the other device")}));
    auto created = create_vault_with_new_phrase(bytes_of(json), key);
    EXPECT_TRUE(created);
    // The client gets the secret directly and the keyring isn't touched, so a secret found there
    // later was stored by the join under test. The vault has to exist first because the client
    // needs its id.
    auto client = std::make_shared<S3Client>(settings, SecureString("S3RVER"), platform::make_s3_http_agent(),
                                             created->vault.id);
    SyncContext context{std::nullopt, client, created->vault.id, key, {}, nullptr, {}};
    EXPECT_TRUE(upload_checkpoint(context, created->vault));
    // Noted before any join starts, so cleanup covers the vault even if the test stops halfway.
    tracked.push_back(created->vault.id);
    return Shared{created->vault, key, std::string(created->phrase.view())};
  }
  // Appends to the script, so several calls build one sequence, which must follow the order in
  // which the dialogs appear.
  void answer(std::vector<DialogResponse> answers) {
    std::lock_guard guard(page->mutex);
    for (auto& a : answers) page->script.push_back(std::move(a));
  }
  std::expected<json::Value, std::string> open_library() {
    return run(editor_open_library(c, json::Value(json::Object{}),
                                   make_open_library_flow(program_library_setup_branches())));
  }
  // Takes the page's mutex, which isn't recursive, so the caller must not already hold it.
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    std::lock_guard guard(page->mutex);
    for (const auto& r : page->requests)
      if (const auto* n = std::get_if<NoticeDialog>(&r)) out.push_back(n->title + ": " + n->message);
    return out;
  }
  // On failure the error text is returned in place of the JSON, so the failed search in a test
  // prints the reason.
  std::string settings_json() {
    auto shown = settings_state_json(*c);
    return shown ? *shown : shown.error();
  }

  // Declared first and so destroyed last of these members: the server handle is still there when
  // `c` is released. gtest builds a new fixture for each test, so each starts its own server.
  std::optional<testing_support::S3rverProcess> s3 =
      testing_support::S3rverProcess::start(TARNIX_NODE, TARNIX_SOURCE_DIR, {"notebook"});
  std::shared_ptr<platform::SecretStore> keyring = platform::create_credential_secret_store();
  std::shared_ptr<SyncUi> sync_ui = std::make_shared<SyncUi>();
  std::shared_ptr<PageAnswers> page = std::make_shared<PageAnswers>();
  CheapKdf kdf;
  std::shared_ptr<Controller> c;
  std::vector<VaultId> tracked;
  fs::path data = dir;  // the data folder of the controller SetUp makes
};

TEST_F(SetupBranchesS3rver, JoiningByBucketSettingsReachesTheSettingsWindow) {
  const auto settings = config("join-by-bucket");
  auto shared = put_vault(settings);
  // The secret is typed with a leading space and a trailing tab, while the keyring must end up
  // with the bare "S3RVER". No vault id is scripted, because the prefix holds just one vault.
  answer({choice("join_sync"), choice("s3"), DialogS3Configured{settings, SecureString(" S3RVER\t")},
          typed(shared.phrase), typed("2468"), choice("skip")});
  ASSERT_EQ(open_library(), json::Value(true));

  // `front()` is reached only when the expectation fails, and then the list isn't empty.
  EXPECT_TRUE(notices().empty()) << notices().front();
  EXPECT_EQ(keyring->load_secret(shared.document.id)->view(), "S3RVER");
  EXPECT_EQ(read_vault_file(vault_file_path(dir, false))->id, shared.document.id);
  EXPECT_TRUE(fs::exists(platform::sync_settings_path(dir)));
  EXPECT_EQ(c->state().lock()->vault->id, shared.document.id);
  EXPECT_FALSE(c->state().lock()->launch_draft);

  const std::string shown = settings_json();
  // Matches a run of adjacent fields, so reordering them in the settings JSON breaks this check
  // even if the values are right.
  EXPECT_NE(shown.find(R"("isS3":true,"bucket":"notebook","prefix":"join-by-bucket")"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find(R"("instantSync":{"enabled":true,)"), std::string::npos) << shown;
}

TEST_F(SetupBranchesS3rver, APairingTextWithTheKeyReachesTheSettingsWindow) {
  auto settings = config("join-by-pairing");
  // Set before the pairing text is built, so the text carries it to the new device; the settings
  // window must then show instant sync disabled, where the bucket test expects it enabled.
  settings.notify_url = "off";
  auto shared = put_vault(settings);
  auto text = build_pairing_payload(PairingMode::Full, shared.document.id, &shared.key, settings, "S3RVER");
  ASSERT_TRUE(text);
  answer({choice("join_sync"), choice("import_qr"), typed(text->view()), typed("2468"), choice("skip")});
  ASSERT_EQ(open_library(), json::Value(true));

  EXPECT_TRUE(notices().empty()) << notices().front();
  // Must come after the `notices()` call above, which locks the same mutex.
  std::lock_guard guard(page->mutex);
  // The pairing text already contains the vault key, so the join must never ask for the recovery
  // phrase.
  for (const auto& r : page->requests) EXPECT_FALSE(std::holds_alternative<RecoveryEntryDialog>(r));
  EXPECT_EQ(keyring->load_secret(shared.document.id)->view(), "S3RVER");
  const std::string shown = settings_json();
  EXPECT_NE(shown.find(R"("prefix":"join-by-pairing")"), std::string::npos) << shown;
  EXPECT_NE(shown.find(R"("instantSync":{"enabled":false,)"), std::string::npos) << shown;
}

TEST_F(SetupBranchesS3rver, TheVaultToJoinIsAskedOnlyAmongTwoOrMore) {
  struct Case {
    std::string prefix;
    int vaults;
    std::string choose;  // the answer to "chooseVaultId"; "second" picks the second vault's id
    json::Value opened;
    std::vector<std::string> notices;
  };
  // For "count-two" the script becomes join_sync, s3, the settings, the second vault's id, its
  // phrase, "2468" and skip. For "count-two-not-an-id" it ends after the bad text, and the flow
  // must return false without a notice.
  const std::vector<Case> cases = {
      {"count-none",
       0,
       "",
       json::Value(false),
       {"No vault found: No Tarnixleaf vault was found in this S3 / R2 bucket and prefix."}},
      {"count-one", 1, "", json::Value(true), {}},
      {"count-two", 2, "second", json::Value(true), {}},
      {"count-two-not-an-id", 2, "the second one", json::Value(false), {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.prefix);
    // A device of its own per row: the one before may still sync in its folder.
    data = dir / row.prefix;
    fs::create_directories(data);
    // Replaced before SetUp, which hands the page to the new controller; a reused page would count
    // the previous row's dialogs too.
    page = std::make_shared<PageAnswers>();
    SetUp();
    const auto settings = config(row.prefix);
    std::vector<Shared> shared;
    for (int i = 0; i < row.vaults; ++i) shared.push_back(put_vault(settings));
    answer({choice("join_sync"), choice("s3"), DialogS3Configured{settings, SecureString("S3RVER")}});
    if (row.vaults == 2)
      answer({typed(row.choose == "second" ? shared[1].document.id.to_lower() : row.choose)});
    // The last vault is the only one in a one-vault row and the second in "count-two", matching
    // the id typed above.
    const Shared* joined = row.opened == json::Value(true) ? &shared.back() : nullptr;
    if (joined) answer({typed(joined->phrase), typed("2468"), choice("skip")});

    EXPECT_EQ(open_library(), row.opened);
    EXPECT_EQ(notices(), row.notices);
    std::vector<ChooseVaultIdDialog> asked;
    {
      std::lock_guard guard(page->mutex);
      for (const auto& r : page->requests)
        if (const auto* k = std::get_if<ChooseVaultIdDialog>(&r)) asked.push_back(*k);
    }
    // Exactly one request also shows that a text matching no id isn't answered with a repeat of
    // the question.
    ASSERT_EQ(asked.size(), row.vaults >= 2 ? 1u : 0u);
    if (!asked.empty()) {
      std::vector<std::string> ids;
      for (const auto& v : shared) ids.push_back(v.document.id.to_lower());
      // Both lists are sorted because the order in which the vaults are offered isn't part of the
      // check.
      std::sort(ids.begin(), ids.end());
      std::sort(asked[0].vault_ids.begin(), asked[0].vault_ids.end());
      EXPECT_EQ(asked[0].vault_ids, ids);
    }
    if (joined) {
      EXPECT_EQ(c->state().lock()->vault->id, joined->document.id);
      EXPECT_EQ(keyring->load_secret(joined->document.id)->view(), "S3RVER");
    } else {
      // A join that doesn't finish must leave no file in the device's folder and no secret in the
      // keyring.
      EXPECT_TRUE(fs::is_empty(data));
      for (const auto& v : shared) EXPECT_FALSE(keyring->load_secret(v.document.id));
    }
    // Waits for this row's sync to end before the next row replaces `c`.
    TearDown();
  }
}

TEST_F(SetupBranchesS3rver, WrongCredentialsShowTheBucketsErrorAndStoreNothing) {
  const auto settings = config("wrong-credentials");
  auto shared = put_vault(settings);
  // The access key id is right and only the secret is wrong, so the server rejects the request's
  // signature, and its error code must reach the notice.
  answer({choice("join_sync"), choice("s3"), DialogS3Configured{settings, SecureString("not the secret")}});
  ASSERT_EQ(open_library(), json::Value(false));
  auto shown = notices();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].starts_with("Could not connect S3 / R2 bucket: ")) << shown[0];
  EXPECT_NE(shown[0].find("SignatureDoesNotMatch"), std::string::npos) << shown[0];
  EXPECT_FALSE(keyring->load_secret(shared.document.id));
  EXPECT_TRUE(fs::is_empty(dir));
  // The draft stays in place after a failed join, whereas a successful one clears it.
  EXPECT_TRUE(c->state().lock()->launch_draft);
}

}  // namespace
}  // namespace tarnix::desktop::testing
