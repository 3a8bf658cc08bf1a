// The bucket-client and vault-file checks pass on the real components and
// fail with their exact text when one is swapped for a broken one.
#include "desktop/self_test/golden_store_checks.hpp"

#include <gtest/gtest.h>

#include "core/records/sync_cursor.hpp"
#include "core/vault/vault.hpp"
#include "desktop/controller/vault_writer.hpp"
#include "platform/linux/atomic_file.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarnix::desktop {
namespace {

// A run's vault: two notes, one with history, and a sync cursor to strip.
void write_run_vault(const std::filesystem::path& data_dir, const VaultKey& key) {
  // Builds the state in memory, turns it into JSON, encrypts that under the caller's key and
  // writes the encoded document to the path where the vault-file check looks. The check must be
  // given the same key to open it.
  NotebookState state;
  state.sort = "updated";
  // The first note carries a device and a history while the second has neither, so the vault
  // covers both present and absent optional fields.
  state.notes.push_back(Note{"a1", "Older startup fixture", "<p>Older note</p>", 10, 20, "Desk",
                             std::vector<NoteVersion>{{"Before", "<p>b</p>", 15, std::nullopt}},
                             std::nullopt});
  state.notes.push_back(
      Note{"a2", "Welcome to Notebook", "<p>Hi</p>", 30, 40, std::nullopt, std::nullopt, std::nullopt});
  // The cursor is what makes the export check meaningful: without one in the stored state, an
  // export that failed to strip it would look the same as one that did.
  state.sync = SyncCursor{std::string(64, 'c'), {}, {}, std::nullopt};
  std::string json;
  write_notebook_state_json(state, json);
  const SecureString phrase = new_recovery_phrase();
  auto vault = create_vault_document(
      std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()), key, phrase.view());
  ASSERT_TRUE(vault);
  auto encoded = encode_vault_document(*vault);
  ASSERT_TRUE(encoded);
  // The vault is written whole or not at all, so a check never reads half a document.
  ASSERT_TRUE(platform::write_file_atomically(
      vault_file_path(data_dir, false),
      std::span(reinterpret_cast<const std::uint8_t*>(encoded->data()), encoded->size()), true));
}

using StoreCheck =
    std::function<CheckResult(const StoreGoldenParts&, const std::filesystem::path&, const VaultKey&)>;
// Takes the data folder only to match the shared signature; the bucket check works from the parts
// and the key.
const StoreCheck kS3 = [](const StoreGoldenParts& p, const std::filesystem::path&, const VaultKey& key) {
  return check_s3_vectors(p, key);
};
const StoreCheck kFiles = [](const StoreGoldenParts& p, const std::filesystem::path& dir, const VaultKey& key) {
  return check_vault_file_vectors(p, dir, key);
};

TEST(StoreGoldenChecks, PassOnTheRealComponents) {
  testing::TempDir dir;
  const VaultKey key = VaultKey::generate();
  write_run_vault(dir.path(), key);
  const StoreGoldenParts parts = real_store_golden_parts();
  // Both checks run on the same folder and key, one after the other, with the vault written once
  // beforehand.
  for (const auto& check : {kS3, kFiles}) {
    auto result = check(parts, dir.path(), key);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
  }
}

TEST(StoreGoldenChecks, FailWithTheirTextWhenAComponentIsBroken) {
  // As in the other golden tables, a case replaces one function and names the full error text its
  // check must return.
  struct Case {
    const char* name;
    std::function<void(StoreGoldenParts&)> swap;
    StoreCheck check;
    std::string failure;
  };
  const Case cases[] = {
      {"signer without range",
       [](StoreGoldenParts& p) {
         // The real signer still does the work, but on a header list without Range. A SigV4
         // signature covers the signed headers, so the result no longer matches the golden vector.
         p.sign = [real = p.sign](std::string_view method, boost::urls::url_view url, std::string_view region,
                                  std::string_view service, const S3Credentials& credentials,
                                  const S3HeaderMap& headers, std::span<const std::uint8_t> body,
                                  std::chrono::system_clock::time_point time) {
           // The headers come in as const, so the header is removed from a copy.
           S3HeaderMap without = headers;
           without.erase("Range");
           return real(method, url, region, service, credentials, without, body, time);
         };
       },
       kS3, "SigV4 GET golden vector mismatch"},
      {"client treating 412 as an error",
       [](StoreGoldenParts& p) {
         p.put_object = [real = p.put_object](
                            const S3Client& client, std::string_view name,
                            std::span<const std::uint8_t> bytes) -> std::expected<StoredObject, CoreError> {
           auto stored = real(client, name, bytes);
           // The real client reports an object that already exists as a success with created set
           // to false. Here that becomes an error, and the check must return the client's own text
           // unchanged.
           if (stored && !stored->created) return std::unexpected(CoreError::other("precondition failed"));
           return stored;
         };
       },
       kS3, "precondition failed"},
      {"client reporting an existing object as new",
       [](StoreGoldenParts& p) {
         p.put_object = [real = p.put_object](
                            const S3Client& client, std::string_view name,
                            std::span<const std::uint8_t> bytes) -> std::expected<StoredObject, CoreError> {
           auto stored = real(client, name, bytes);
           // The opposite mistake: the existing object is reported as newly created. The call
           // succeeds, so the check can notice it only by looking at the created flag.
           if (stored) stored->created = true;
           return stored;
         };
       },
       kS3, "S3 conditional PUT parity check failed"},
      {"export keeping the cursor",
       [](StoreGoldenParts& p) {
         // Returns the vault as it came in, so the sync cursor from write_run_vault is still
         // inside the exported document.
         p.export_form = [](const NotebookVault& vault,
                            const VaultKey&) -> std::expected<NotebookVault, CoreError> { return vault; };
       },
       kFiles, "Exported vault did not strip sync cursor cleanly"},
      {"reader taking the oversized file",
       [](StoreGoldenParts& p) {
         p.read_vault = [real = p.read_vault](
                            const std::filesystem::path& path) -> std::expected<NotebookVault, CoreError> {
           // Only the file with this name is accepted, as an empty vault. Other paths go to the
           // real reader, so the rest of the check still runs on true results.
           if (path.filename() == "oversized.tarnixvault") return NotebookVault{};
           return real(path);
         };
       },
       kFiles, "Accepted oversized vault file"},
      {"reader taking any JSON",
       [](StoreGoldenParts& p) {
         p.read_vault = [real = p.read_vault](
                            const std::filesystem::path& path) -> std::expected<NotebookVault, CoreError> {
           // The same approach for a file that holds JSON but no vault. Matching by name keeps
           // this case apart from the oversized one, and each has its own failure text.
           if (path.filename() == "not-a-vault.tarnixvault") return NotebookVault{};
           return real(path);
         };
       },
       kFiles, "Accepted non-vault JSON"},
  };
  for (const auto& c : cases) {
    // Every case gets its own folder, key and vault, so files that one check leaves behind cannot
    // affect the next.
    testing::TempDir dir;
    const VaultKey key = VaultKey::generate();
    write_run_vault(dir.path(), key);
    StoreGoldenParts parts = real_store_golden_parts();
    c.swap(parts);
    auto result = c.check(parts, dir.path(), key);
    // The assertion stops the test before error() is read, since that call is valid only on a
    // failed result.
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.failure) << c.name;
  }
}

}  // namespace
}  // namespace tarnix::desktop
