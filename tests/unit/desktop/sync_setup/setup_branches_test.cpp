// The first-run set-up branches that take an existing vault: a vault file,
// a bucket (typed settings) and a pairing text, against an in-memory bucket,
// an in-memory secret store and a scripted dialog port.
#include <gtest/gtest.h>

#include "setup_dialogs.hpp"
#include "core/pairing/pairing_text.hpp"
#include "core/vault/vault_state.hpp"
#include "desktop/flows/open_library_flow.hpp"
#include "desktop/flows/setup_import_branch.hpp"
#include "desktop/program/library_setup_program.hpp"
#include "desktop/sync_setup/join_sync_branch.hpp"
#include "setup_fixture.hpp"

namespace tarnix::desktop::testing {
namespace {
namespace fs = std::filesystem;

// Built from the source directory macro, so the fixture is found whatever the working directory
// is. The test copies this file and hands the copy to the picker.
const fs::path kGoldenVault = fs::path(TARNIX_SOURCE_DIR) / "tests/fixtures/vault/golden.tarnixvault";
// The phrase that opens the golden vault. The "another phrase" row below types the same words at a
// different vault, where they are well formed but do not unlock it.
constexpr std::string_view kGoldenPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";

// Ignores the third argument and always passes 1 to the real PBKDF2 derivation, which keeps PIN
// set-up fast in every test. The result still depends on the PIN and the salt.
class CheapKdf final : public PinKdf {
 public:
  SecureBytes derive(std::span<const std::uint8_t> pin, std::span<const std::uint8_t> salt,
                     std::uint32_t) const override {
    return pbkdf2_pin_kdf().derive(pin, salt, 1);
  }
};

// The in-memory secrets with a failure switch and a look at the disk each
// time a secret is stored.
class WatchedSecrets final : public platform::SecretStore {
 public:
  // The hook runs before the failure check and before the inner store is touched. It therefore
  // sees the disk as it was when the secret was about to be stored, and it also runs for a store
  // that is then refused.
  platform::PlatformStatus store_secret(const VaultId& id, std::string_view secret) override {
    if (on_store) on_store();
    if (fail) return std::unexpected(platform::PlatformError::message("keyring is locked"));
    return inner.store_secret(id, secret);
  }
  std::optional<SecureString> load_secret(const VaultId& id) override { return inner.load_secret(id); }
  void delete_secret(const VaultId& id) override { inner.delete_secret(id); }
  MemorySecrets inner;
  // Called synchronously inside store_secret, so whatever a test captures by reference must
  // outlive the flow that stores the secret.
  std::function<void()> on_store;
  bool fail = false;
};

// A vault with both ways to open it: the raw key, for reading files directly and for pairings, and
// the phrase, for typing into the recovery prompt.
struct PhraseVault {
  NotebookVault document;
  VaultKey key;
  std::string phrase;
};

// Encrypts the state's JSON under a fresh key and lets the vault code make up the phrase. The
// phrase is copied into a plain string because the tests have to type it back.
PhraseVault phrase_vault(const NotebookState& state) {
  auto key = new_vault_key();
  auto json = state_json(state);
  auto created = create_vault_with_new_phrase(bytes_of(json), key);
  EXPECT_TRUE(created);
  return PhraseVault{created->vault, key, std::string(created->phrase.view())};
}

using testing_support::BucketFault;
using testing_support::BucketRequest;

// Binary mode keeps the bytes as given on every platform. The stream is a temporary, so the file
// is flushed and closed before the function returns and can be read at once.
void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

DialogResponse choice(std::string action) {
  return DialogChoice{std::move(action)};
}
DialogResponse typed(std::string_view text) {
  return DialogText{SecureString(text)};
}

// Flattens the three results of a branch into one string: an error gives its message, an empty
// optional gives "nothing" and an unlocked vault gives "opened". A failed comparison then prints
// the reason instead of just false.
std::string outcome_text(const UnlockOutcome& outcome) {
  if (!outcome) return outcome.error();
  return *outcome ? "opened" : "nothing";
}

// Runs the import and join branches on a controller wired to the scripted port and the watched
// secrets. Tests that need a clean start replace `port` or `watched` first and then assign `c =
// controller()`, since a controller keeps the ones it was made with.
class SetupBranchesTest : public SetupTest {
 protected:
  // The picked files live beside the data directory, not in it, so data_files() lists only what
  // the flow itself wrote.
  SetupBranchesTest() {
    picked_dir = dir.string() + "-picked";
    fs::create_directories(picked_dir);
  }
  // The controller holds a raw pointer to `kdf`. This body runs before the members are destroyed,
  // while waiting for the base destructor would let a job use a dead object.
  ~SetupBranchesTest() override {
    stop_work();  // `kdf` serves the controller's jobs
    fs::remove_all(picked_dir);
  }

  // Reads `port` and `watched` at the time of the call and installs the cheap KDF before any flow
  // runs. The new controller is also handed to the fixture through `observed`.
  std::shared_ptr<Controller> controller() {
    auto s = sync_services();
    s.dialogs = port;
    s.secret_store = watched;
    auto made = new_controller(s, true);
    made->flow_slots().pin_kdf = &kdf;
    observed = made;
    return made;
  }
  UnlockOutcome import_branch() { return run(run_import_vault_branch(c)); }
  UnlockOutcome join_branch() { return run(run_join_sync_branch(c)); }

  // Queues the two answers that follow a successful unlock: the PIN, then "skip" for the next
  // choice. Answers are used first in, first out, so call this after queuing the phrase or the
  // pairing text.
  void expect_pin_setup() {
    port->then_answer(typed("1234"));
    port->then_answer(choice("skip"));
  }
  void put(const PhraseVault& vault) { put_checkpoint(TestVault{vault.document, vault.key}); }
  // The default secret carries spaces and a newline on purpose. The join test expects the store to
  // hold just "SECRET".
  DialogS3Configured s3_answer(std::string typed_secret = "  SECRET \n") {
    return DialogS3Configured{bucket_config(), SecureString(typed_secret)};
  }
  // `key` may be null, as in the Sync pairing below. The secret differs from the one typed in
  // s3_answer, so a test can tell which source reached the store.
  std::string pairing(PairingMode mode, const VaultId& id, const VaultKey* key) {
    return std::string(build_pairing_payload(mode, id, key, bucket_config(), "PAIRED-SECRET")->view());
  }
  // Sorted because directory iteration has no fixed order. No name is filtered out, so an empty
  // result also rules out leftover temporary files.
  std::vector<std::string> data_files() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path main_path() { return vault_file_path(dir, false); }
  // Joins title and message with ": ", so one string checks both. Tests compare only a prefix
  // where the message goes on with the details of a failure.
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    for (const auto& n : port->requests_of<NoticeDialog>()) out.push_back(n.title + ": " + n.message);
    return out;
  }
  // An absent secret comes back as nullopt, which keeps it apart from a stored but empty one.
  std::optional<std::string> secret_of(const VaultId& id) {
    auto loaded = watched->load_secret(id);
    if (!loaded) return std::nullopt;
    return std::string(loaded->view());
  }

  CheapKdf kdf;
  std::shared_ptr<SetupDialogs> port = std::make_shared<SetupDialogs>();
  std::shared_ptr<WatchedSecrets> watched = std::make_shared<WatchedSecrets>();
  // Must stay below `kdf`, `port` and `watched`: members are initialised in declaration order and
  // controller() uses all three.
  std::shared_ptr<Controller> c = controller();
  fs::path picked_dir;
};

// ---- a vault file ---------------------------------------------------------

TEST_F(SetupBranchesTest, TheGoldenVaultFileIsImportedWithItsPhraseAndThePickedFileIsUnchanged) {
  const fs::path picked = picked_dir / "golden copy.tarnixvault";
  fs::copy_file(kGoldenVault, picked);
  // Taken before the branch runs, so the comparison afterwards shows that the import only read the
  // picked file.
  const std::string before = file_text(picked);
  port->picked = picked;
  port->then_answer(typed(kGoldenPhrase));
  expect_pin_setup();

  auto outcome = import_branch();
  ASSERT_EQ(outcome_text(outcome), "opened");
  EXPECT_EQ(file_text(picked), before);
  // The first star unwraps the expected, the second the optional inside it. The assertion on
  // "opened" above has already ruled out both empty cases.
  const auto& opened = **outcome;
  EXPECT_FALSE(opened.is_decoy);
  EXPECT_EQ(std::string(opened.payload.begin(), opened.payload.end()), R"({"notes":[],"sort":"updated"})");
  auto written = read_vault_file(main_path());
  ASSERT_TRUE(written);
  EXPECT_EQ(written->id, opened.vault.id);
  EXPECT_EQ(opened.vault.id.to_upper(), "40414243-4445-4647-8849-4A4B4C4D4E4F");
  EXPECT_FALSE(read_file_state(main_path(), opened.key)->sync);

  auto prompts = port->requests_of<RecoveryEntryDialog>();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].title, "Unlock imported vault");
  EXPECT_EQ(prompts[0].subtitle, "Enter the 12 recovery words (or legacy recovery code) for this vault.");
  EXPECT_EQ(prompts[0].action_title, "Unlock");
  EXPECT_FALSE(prompts[0].verify_only);
  EXPECT_EQ(port->requests_of<SetupMainPinDialog>().size(), 1u);
  // The import brings no bucket settings and no secret.
  EXPECT_FALSE(fs::exists(settings_path()));
  EXPECT_FALSE(secret_of(opened.vault.id));
}

TEST_F(SetupBranchesTest, AnImportedVaultIsWrittenWithoutItsSyncState) {
  // with_cursor gives the state a sync part, so there is something for the import to drop.
  auto vault = phrase_vault(with_cursor(notebook({make_note("n1", "Kept")})));
  const fs::path picked = picked_dir / "synced.tarnixvault";
  write_text(picked, *encode_vault_document(vault.document));
  const std::string before = file_text(picked);
  port->picked = picked;
  port->then_answer(typed(vault.phrase));
  expect_pin_setup();

  ASSERT_EQ(outcome_text(import_branch()), "opened");
  EXPECT_EQ(file_text(picked), before);
  // Proves that the source really had sync state. Without this the check on the stored file could
  // pass for a vault that never had any.
  EXPECT_TRUE(read_file_state(picked, vault.key)->sync);
  auto stored = read_file_state(main_path(), vault.key);
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->sync);
  ASSERT_EQ(stored->notes.size(), 1u);
  EXPECT_EQ(stored->notes[0].title, "Kept");
  // Only the sync part is dropped: the stored vault keeps its note, its key and its id.
  EXPECT_EQ(read_vault_file(main_path())->id, vault.document.id);
}

TEST_F(SetupBranchesTest, AnImportThatEndsBeforeUnlockingWritesNothing) {
  auto vault = phrase_vault(notebook({}));
  struct Case {
    std::string name;
    std::optional<std::string> file_text;  // none: the picker is closed
    std::optional<DialogResponse> recovery;
    std::vector<std::string> notices;
  };
  // Only the unreadable file produces a notice; closing the picker, cancelling the prompt and a
  // phrase that does not fit all end quietly. After the wrong phrase the script is empty, so any
  // further prompt would be answered as cancelled.
  const std::vector<Case> cases = {
      {"picker closed", std::nullopt, std::nullopt, {}},
      {"not a vault", std::string("not a vault"), std::nullopt, {"Could not open the vault: "}},
      {"prompt cancelled", *encode_vault_document(vault.document), DialogCancelled{}, {}},
      {"another phrase",
       *encode_vault_document(vault.document),
       typed("legal winner thank year wave sausage worth useful legal winner thank yellow"),
       {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // A new port drops the requests and unused answers of the previous row. The controller has to
    // be made after it, or it would go on using the old port.
    port = std::make_shared<SetupDialogs>();
    c = controller();
    if (row.file_text) {
      port->picked = picked_dir / "chosen.tarnixvault";
      write_text(*port->picked, *row.file_text);
    }
    if (row.recovery) port->then_answer(*row.recovery);
    EXPECT_EQ(outcome_text(import_branch()), "nothing");
    auto shown = notices();
    // Stops the test on a different count, because the loop below indexes both lists with the same
    // `i`.
    ASSERT_EQ(shown.size(), row.notices.size());
    for (std::size_t i = 0; i < shown.size(); ++i)
      EXPECT_TRUE(shown[i].starts_with(row.notices[i])) << shown[i];
    EXPECT_TRUE(data_files().empty());
  }
}

TEST_F(SetupBranchesTest, ACancelledPinSetupAfterAnImportKeepsTheVaultFile) {
  auto vault = phrase_vault(notebook({}));
  port->picked = picked_dir / "v.tarnixvault";
  write_text(*port->picked, *encode_vault_document(vault.document));
  port->then_answer(typed(vault.phrase));
  // Answers the PIN set-up that follows the phrase. The vault file is already written by then and
  // cancelling does not take it back.
  port->then_answer(DialogCancelled{});
  EXPECT_EQ(outcome_text(import_branch()), "nothing");
  EXPECT_TRUE(fs::exists(main_path()));

  // The next "open the library" finds a vault without a PIN: the upgrade.
  port = std::make_shared<SetupDialogs>();
  // A second controller over the same data directory stands for the next start of the program; the
  // file left by the import is all it has to go on.
  c = controller();
  port->then_answer(DialogCancelled{});
  EXPECT_EQ(outcome_text(run(run_open_library_flow(c, program_library_setup_branches()))), "nothing");
  auto prompts = port->requests_of<RecoveryEntryDialog>();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].title, "Unlock your existing vault");
  // The first-run choice is not offered again, so the user cannot set up a second vault over the
  // imported one.
  EXPECT_TRUE(port->requests_of<SetupVaultDialog>().empty());
}

TEST_F(SetupBranchesTest, AnImportNeverReplacesAVaultThatAppeared) {
  auto vault = phrase_vault(notebook({}));
  port->picked = picked_dir / "v.tarnixvault";
  write_text(*port->picked, *encode_vault_document(vault.document));
  // The file appears while the recovery prompt is open, after the branch has started. A check made
  // only at the start would miss it, so the write itself has to refuse an existing target.
  port->then([&](const DialogRequest&) {
    write_text(main_path(), "already here");
    return typed(vault.phrase);
  });
  auto outcome = import_branch();
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().starts_with("Could not write vault: ")) << outcome.error();
  EXPECT_EQ(file_text(main_path()), "already here");
}

// ---- a bucket -------------------------------------------------------------

TEST_F(SetupBranchesTest, JoiningByBucketWithZeroOneOrTwoVaults) {
  auto first = phrase_vault(notebook({make_note("a", "First")}));
  auto second = phrase_vault(notebook({make_note("b", "Second")}));
  struct Case {
    std::string name;
    int vaults;
    // The answer to the vault choice, set only for the rows with two vaults. With none or one the
    // branch must not ask.
    std::optional<std::function<DialogResponse(const DialogRequest&)>> choose;
    std::string expected;
    std::vector<std::string> notices;
  };
  // The row that picks the second vault types its id in upper case with spaces around it, while
  // the dialog lists lower-case ids. It must still match, so the typed id is trimmed and compared
  // without regard to case.
  const std::vector<Case> cases = {
      {"none",
       0,
       std::nullopt,
       "nothing",
       {"No vault found: No Tarnixleaf vault was found in this S3 / R2 bucket and prefix."}},
      {"one", 1, std::nullopt, "opened", {}},
      {"two, the second chosen",
       2,
       [&](const DialogRequest&) { return typed("  " + second.document.id.to_upper() + " "); },
       "opened",
       {}},
      {"two, not a UUID", 2, [](const DialogRequest&) { return typed("second"); }, "nothing", {}},
      {"two, dialog closed",
       2,
       [](const DialogRequest&) { return DialogResponse(DialogCancelled{}); },
       "nothing",
       {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    for (const auto& [key, bytes] : bucket->objects()) bucket->erase(key);
    // A row that opens leaves a vault file, settings and a secret behind. Each row starts with an
    // empty directory, new secrets and a new port, or the checks for "nothing written" would see
    // the files of an earlier row.
    fs::remove_all(dir);
    fs::create_directories(dir);
    port = std::make_shared<SetupDialogs>();
    watched = std::make_shared<WatchedSecrets>();
    c = controller();
    if (row.vaults >= 1) put(first);
    if (row.vaults >= 2) put(second);
    port->then_answer(choice("s3"));
    port->then_answer(s3_answer());
    if (row.choose) port->then(*row.choose);
    // For the row without vaults this names `first` too, but it is then never used, as that row
    // opens nothing.
    const PhraseVault& joined = row.vaults == 2 ? second : first;
    if (row.expected == "opened") {
      port->then_answer(typed(joined.phrase));
      expect_pin_setup();
    }
    auto outcome = join_branch();
    EXPECT_EQ(outcome_text(outcome), row.expected);
    EXPECT_EQ(notices(), row.notices);
    auto asked = port->requests_of<ChooseVaultIdDialog>();
    EXPECT_EQ(asked.size(), row.vaults >= 2 ? 1u : 0u);
    if (!asked.empty()) {
      std::vector<std::string> ids = {first.document.id.to_lower(), second.document.id.to_lower()};
      std::vector<std::string> shown = asked[0].vault_ids;
      // Both lists are sorted because the test fixes which ids are offered, not their order.
      std::sort(ids.begin(), ids.end());
      std::sort(shown.begin(), shown.end());
      EXPECT_EQ(shown, ids);
    }
    auto configure = port->requests_of<ConfigureS3Dialog>();
    ASSERT_EQ(configure.size(), 1u);
    EXPECT_FALSE(configure[0].initial_config);
    EXPECT_FALSE(configure[0].has_saved_secret);
    // No vault file, settings file or settings in memory may remain when the join ends without a
    // vault, even though the bucket settings were typed in correctly.
    if (row.expected != "opened") {
      EXPECT_TRUE(data_files().empty());
      EXPECT_FALSE(c->state().lock()->sync_settings);
      continue;
    }
    const auto& opened = **outcome;
    EXPECT_EQ(opened.vault.id, joined.document.id);
    // The vault file holds the bucket's document unchanged.
    EXPECT_EQ(file_text(main_path()), *encode_vault_document(joined.document));
    EXPECT_EQ(secret_of(joined.document.id), "SECRET");  // trimmed
    auto stored = read_wire_json(bytes_of(file_text(settings_path())));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->vault_id, joined.document.id);
    EXPECT_EQ(stored->config, bucket_config());
    EXPECT_TRUE(stored->usage);
    // The settings in memory and those on disk must agree, so the controller can sync at once
    // without reading the file again.
    EXPECT_EQ(c->state().lock()->sync_settings, *stored);
    auto prompts = port->requests_of<RecoveryEntryDialog>();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].title, "Unlock synced vault");
    EXPECT_EQ(prompts[0].subtitle,
              "Enter the 12 recovery words (or legacy recovery code) for this synced vault.");
    // The whole script was used. With two vaults that is six answers: "s3", the settings, the id,
    // the phrase, the PIN and "skip"; with one vault it is five.
    EXPECT_EQ(port->unanswered(), 0u);
  }
}

TEST_F(SetupBranchesTest, AnswersThatEndTheJoinWriteNothing) {
  auto vault = phrase_vault(notebook({}));
  put(vault);
  // Each script stops the join one step further on or gives an answer of the wrong kind, such as a
  // second choice where the bucket settings are expected. The fifth gets as far as finding the
  // vault, so its settings are known to work, and still nothing may be stored.
  const std::vector<std::vector<DialogResponse>> scripts = {
      {DialogCancelled{}},
      {choice("cancel")},
      {choice("s3"), DialogCancelled{}},
      {choice("s3"), choice("s3")},
      {choice("s3"), s3_answer(), DialogCancelled{}},  // the recovery prompt
      {choice("import_qr"), DialogCancelled{}},
      {choice("import_qr"), typed("not a pairing text")},
  };
  for (const auto& script : scripts) {
    // `watched` is deliberately left out of the reset here: a secret stored by one script would
    // still be seen after the next.
    port = std::make_shared<SetupDialogs>();
    c = controller();
    for (const auto& answer : script) port->then_answer(answer);
    EXPECT_EQ(outcome_text(join_branch()), "nothing");
    EXPECT_TRUE(notices().empty());
    EXPECT_TRUE(data_files().empty());
    EXPECT_FALSE(secret_of(vault.document.id));
    EXPECT_FALSE(c->state().lock()->sync_settings);
  }
}

TEST_F(SetupBranchesTest, BucketFailuresBecomeNotices) {
  auto vault = phrase_vault(notebook({}));
  put(vault);
  // The listing fails: the bucket cannot be reached as set up.
  bucket->fault = [](const BucketRequest& r) {
    return r.listing ? BucketFault::Status500 : BucketFault::None;
  };
  port->then_answer(choice("s3"));
  port->then_answer(s3_answer());
  EXPECT_EQ(outcome_text(join_branch()), "nothing");
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_TRUE(notices()[0].starts_with("Could not connect S3 / R2 bucket: ")) << notices()[0];

  // A pairing for a vault the bucket does not hold.
  bucket->fault = nullptr;
  port = std::make_shared<SetupDialogs>();
  c = controller();
  // This vault is never put in the bucket. The pairing itself is well formed and carries the right
  // key, so loading the document is the step that fails.
  auto other = phrase_vault(notebook({}));
  port->then_answer(choice("import_qr"));
  port->then_answer(typed(pairing(PairingMode::Full, other.document.id, &other.key)));
  EXPECT_EQ(outcome_text(join_branch()), "nothing");
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_TRUE(notices()[0].starts_with("Could not load synced vault: ")) << notices()[0];
  EXPECT_TRUE(data_files().empty());
}

// ---- a pairing text -------------------------------------------------------

TEST_F(SetupBranchesTest, APairingWithTheKeyOpensWithoutThePhrase) {
  auto vault = phrase_vault(with_cursor(notebook({make_note("n", "Paired")})));
  put(vault);
  port->then_answer(choice("import_qr"));
  // The space and the newline around the text stand for a careless paste; the pairing must be read
  // all the same.
  port->then_answer(typed(" " + pairing(PairingMode::Full, vault.document.id, &vault.key) + "\n"));
  expect_pin_setup();
  auto outcome = join_branch();
  ASSERT_EQ(outcome_text(outcome), "opened");
  EXPECT_TRUE(port->requests_of<RecoveryEntryDialog>().empty());
  EXPECT_TRUE(port->requests_of<EnterPairingPinDialog>().empty());
  EXPECT_EQ((*outcome)->key, vault.key);
  // Written as it came from the bucket, sync state included.
  EXPECT_EQ(file_text(main_path()), *encode_vault_document(vault.document));
  // Unlike an import, which drops the sync state, a join keeps it, because this vault goes on
  // syncing with the same bucket.
  EXPECT_TRUE(read_file_state(main_path(), vault.key)->sync);
  EXPECT_EQ(secret_of(vault.document.id), "PAIRED-SECRET");
  EXPECT_EQ(c->state().lock()->sync_settings->vault_id, vault.document.id);
  EXPECT_TRUE(fs::exists(settings_path()));
}

TEST_F(SetupBranchesTest, APairingWithoutTheKeyAsksForThePhrase) {
  auto vault = phrase_vault(notebook({}));
  put(vault);
  port->then_answer(choice("import_qr"));
  // Without a key in the text the branch falls back to the recovery prompt. The bucket settings
  // and the secret still come from the pairing.
  port->then_answer(typed(pairing(PairingMode::Sync, vault.document.id, nullptr)));
  port->then_answer(typed(vault.phrase));
  expect_pin_setup();
  ASSERT_EQ(outcome_text(join_branch()), "opened");
  ASSERT_EQ(port->requests_of<RecoveryEntryDialog>().size(), 1u);
  EXPECT_EQ(port->requests_of<RecoveryEntryDialog>()[0].title, "Unlock synced vault");
  EXPECT_EQ(secret_of(vault.document.id), "PAIRED-SECRET");
}

TEST_F(SetupBranchesTest, APairingWhoseKeyDoesNotOpenStoresNoSecret) {
  auto vault = phrase_vault(notebook({}));
  put(vault);
  // A valid key of another vault, so the pairing text parses and the document loads, and only
  // decryption fails. That is reported as an error, not as a notice, and it has to happen before
  // the secret is stored.
  const VaultKey wrong = new_vault_key();
  port->then_answer(choice("import_qr"));
  port->then_answer(typed(pairing(PairingMode::Full, vault.document.id, &wrong)));
  auto outcome = join_branch();
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().starts_with("Could not decrypt paired vault: ")) << outcome.error();
  EXPECT_FALSE(secret_of(vault.document.id));
  EXPECT_TRUE(data_files().empty());
  EXPECT_FALSE(c->state().lock()->sync_settings);
}

// ---- the order of the writes ----------------------------------------------

TEST_F(SetupBranchesTest, PayloadThenSecretThenVaultFileThenSettings) {
  auto vault = phrase_vault(notebook({}));
  put(vault);
  // The step that is made to fail. A refused secret must stop the flow before the vault file, and
  // a failed vault file must stop it before the settings.
  enum class Failing { Nothing, Secret, VaultFile };
  struct Case {
    std::string name;
    bool paired;
    Failing failing;
    std::string error_prefix;
  };
  const std::vector<Case> cases = {
      {"join", false, Failing::Nothing, ""},
      {"pairing", true, Failing::Nothing, ""},
      {"join, secret refused", false, Failing::Secret, "Could not store S3 secret: keyring is locked"},
      {"pairing, secret refused", true, Failing::Secret, "Could not store S3 secret: keyring is locked"},
      {"join, vault file fails", false, Failing::VaultFile, "Could not save joined vault: "},
      {"pairing, vault file fails", true, Failing::VaultFile, "Could not write paired vault: "},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    port = std::make_shared<SetupDialogs>();
    watched = std::make_shared<WatchedSecrets>();
    c = controller();
    std::vector<std::string> steps;
    watched->fail = row.failing == Failing::Secret;
    // Logs the step with what was already on disk. A plain "secret" means that neither the vault
    // file nor the settings existed yet; "secret +vault" would show the wrong order.
    watched->on_store = [&] {
      steps.push_back(std::string("secret") + (fs::exists(main_path()) ? " +vault" : "") +
                      (fs::exists(settings_path()) ? " +settings" : ""));
    };
    // The vault file gets its final name through this seam, so the log entry is made just before
    // it appears. Set it after `c` is replaced, since it belongs to that controller. In the
    // failing rows it returns an I/O error without renaming, so no vault file turns up.
    c->flow_slots().files.atomic.rename_no_replace = [&](const fs::path& from, const fs::path& to) {
      steps.push_back(std::string("vault") + (watched->load_secret(vault.document.id) ? " +secret" : "") +
                      (fs::exists(settings_path()) ? " +settings" : ""));
      if (row.failing == Failing::VaultFile) return std::make_error_code(std::errc::io_error);
      return platform::system_atomic_file_seams().rename_no_replace(from, to);
    };
    port->then_answer(choice(row.paired ? "import_qr" : "s3"));
    if (row.paired) {
      port->then_answer(typed(pairing(PairingMode::Full, vault.document.id, &vault.key)));
    } else {
      port->then_answer(s3_answer());
      port->then_answer(typed(vault.phrase));
    }
    // The failing rows end before PIN set-up, so they queue no answers for it.
    if (row.failing == Failing::Nothing) expect_pin_setup();
    auto outcome = join_branch();
    // A stored secret is not rolled back when the vault file then fails; only a refused store
    // leaves none.
    const bool secret_kept = row.failing != Failing::Secret;
    if (row.failing == Failing::Nothing) {
      EXPECT_EQ(outcome_text(outcome), "opened");
      // The secret came first with nothing on disk, then the vault file with the secret in place.
      // Neither entry has "+settings", yet the settings file exists at the end, so it was written
      // last.
      EXPECT_EQ(steps, (std::vector<std::string>{"secret", "vault +secret"}));
      EXPECT_TRUE(fs::exists(settings_path()));
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_TRUE(outcome.error().starts_with(row.error_prefix)) << outcome.error();
      EXPECT_FALSE(fs::exists(settings_path()));
      EXPECT_FALSE(fs::exists(main_path()));
      EXPECT_FALSE(c->state().lock()->sync_settings);
    }
    EXPECT_EQ(secret_of(vault.document.id).has_value(), secret_kept);
  }
}

}  // namespace
}  // namespace tarnix::desktop::testing
