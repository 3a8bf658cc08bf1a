// Sealed sync objects: names, layout, additional data, limits, budget and cache.
#include "core/sync/sync_objects.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/labels.hpp"
#include "core/util/crypto.hpp"
#include "core/util/hex.hpp"
#include "core/vault/seal.hpp"
#include "engine_fixture.hpp"
#include "tests/support/scoped_umask.hpp"

namespace tarnix {
namespace {

using namespace sync_test;
using testing_support::MemorySyncStore;
using testing_support::StoreOp;

// Seals small objects into an in-memory store, reads them back, and pins the names, bytes, errors
// and store operations on the way. An object's id is a keyed hash of its label and content. The id
// gives the object its name in the store and, with the vault id and the label, forms the
// additional data it is sealed under. Most tests push a good object through put(), then move,
// damage, erase or read it under changed conditions. They call take_log() just before the step of
// interest, because it empties the log and leaves only that step's operations to check.
TEST(SyncLabels, GoldenTexts) {
  // The labels go into both the id hash and the additional data, so changing one letter would give
  // the same content another id and stop objects already sealed from opening.
  EXPECT_EQ(labels::kSyncAadLabel, "tarnixleaf-sync-v1:");
  EXPECT_EQ(labels::kSyncChangeLabel, "change");
  EXPECT_EQ(labels::kSyncAttachmentLabel, "attachment");
  EXPECT_EQ(labels::kSyncSeedLabel, "seed-note");
  EXPECT_EQ(labels::kSyncAadLabel.size(), 19u);
  EXPECT_EQ(labels::kSyncChangeLabel.size(), 6u);
  EXPECT_EQ(labels::kSyncAttachmentLabel.size(), 10u);
  EXPECT_EQ(labels::kSyncSeedLabel.size(), 9u);
  const std::string id(64, 'a');
  // The text ties an object to its vault, its kind and its id; LayoutAndAdditionalData below
  // varies these one at a time and expects opening to fail.
  EXPECT_EQ(sync_object_aad(test_vault_id(), labels::kSyncChangeLabel, id),
            "tarnixleaf-sync-v1:1b4e28ba-2fa1-41d2-883f-0016d3cca427/change/" + id);
}

// The expected id is built by hand as HMAC-SHA-256 over the label, a line feed and the content.
// Because the label is hashed too, equal bytes stored as a change and as an attachment get
// different ids.
TEST(SyncObjectId, IsKeyedHmacOverLabelLineFeedContent) {
  const VaultKey key = test_key();
  const std::string expected = to_hex(crypto::hmac_sha256(key.bytes(), bytes("change\nhello")));
  EXPECT_EQ(derive_object_id(key, std::string_view("hello"), labels::kSyncChangeLabel), expected);
  EXPECT_NE(derive_object_id(key, std::string_view("hello"), labels::kSyncAttachmentLabel), expected);
  // The key matters as well: the same content under another vault key gets an unrelated id.
  EXPECT_NE(derive_object_id(test_key(8), std::string_view("hello"), labels::kSyncChangeLabel), expected);
  // Unlike the ids, this hash takes no key, so it can be checked against the well-known SHA-256
  // digest of "abc".
  EXPECT_EQ(sha256_hex(std::string_view("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A valid name is exactly 64 lower-case hex digits, a dot and the extension asked for, with
// nothing after it.
TEST(SyncObjectId, HashedNames) {
  const std::string id(64, 'f');
  struct Case {
    std::string name;
    bool expected;
  };
  // Apart from the empty name, each refused row breaks a single rule. The rows ending in "A" and
  // "g" keep the right length of 64, so they fail on the character alone.
  const std::vector<Case> cases = {
      {id + ".tarnixchange", true},
      {std::string(64, '0') + ".tarnixblob", false},  // other extension
      {std::string(63, 'a') + "A.tarnixchange", false},
      {std::string(63, 'a') + ".tarnixchange", false},
      {std::string(65, 'a') + ".tarnixchange", false},
      {std::string(63, 'a') + "g.tarnixchange", false},
      {id + "-tarnixchange", false},
      {id + ".tarnixchangex", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_hashed_object_name(c.name, "tarnixchange"), c.expected) << c.name;
  // The name refused in the table passes here, which shows that only its extension was wrong
  // there.
  EXPECT_TRUE(is_hashed_object_name(std::string(64, '0') + ".tarnixblob", "tarnixblob"));
}

class SealedObjects : public ::testing::Test {
 protected:
  std::shared_ptr<MemorySyncStore> store = std::make_shared<MemorySyncStore>();
  TempFolder cache;
  // Built from store and cache, so it must stay declared after both: members are initialised in
  // the order of declaration.
  SyncContext context = make_context(store, cache.path());
  // Names taken to be in the store already. A push of a name in this set reads the object to
  // verify it instead of writing it, and a successful push adds its name.
  std::set<std::string> known;
  // Bytes that may still be transferred. It is passed by reference, and a fetch lowers it by the
  // sealed size, even when the cache answers.
  std::uint64_t budget = kSyncByteBudget;

  // Returns the id, not the object name, so callers rebuild the name with change_object_name().
  // Any label other than the change label gets a blob name.
  std::string put(std::string_view content, std::string_view label = labels::kSyncChangeLabel) {
    const std::string id = derive_object_id(context, bytes(content), label);
    const std::string name =
        label == labels::kSyncChangeLabel ? change_object_name(id) : blob_object_name(id);
    // An ASSERT macro returns without a value and would not compile in a function that returns the
    // id, so a failed push is recorded and the test runs on.
    EXPECT_TRUE(
        seal_and_put_object(context, bytes(content), name, label, id, kChangeObjectLimit, known, budget));
    return id;
  }
};

TEST_F(SealedObjects, LayoutAndAdditionalData) {
  const std::string id = put("hello world");
  const auto sealed = store->objects().at(change_object_name(id));
  // 11 bytes of text plus a 12-byte nonce and a 16-byte tag give 39 bytes.
  ASSERT_EQ(sealed.size(), 11u + 28u);
  // Opens with the vault key and the documented additional data.
  const auto key = SealKey::create(test_key().bytes()).value();
  const auto aad = sync_object_aad(test_vault_id(), labels::kSyncChangeLabel, id);
  const auto plain = open_with_nonce_prefix(key, sealed, bytes(aad)).value();
  EXPECT_EQ(std::string(plain.begin(), plain.end()), "hello world");
  const auto opened = open_sync_object(context, sealed, labels::kSyncChangeLabel, id).value();
  EXPECT_EQ(std::string(opened.begin(), opened.end()), "hello world");

  SyncContext other_vault = make_context(store);
  other_vault.vault_id = json::VaultId::parse("00000000-0000-4000-8000-000000000001").value();
  // A well-formed id of other content, so the refusal comes from the id bound into the additional
  // data and not from a malformed id.
  const std::string other_id = derive_object_id(context, bytes("other"), labels::kSyncChangeLabel);
  auto truncated = sealed;
  // One byte less than the 28 that nonce and tag need, so not even an empty plaintext would fit.
  truncated.resize(27);
  auto damaged = sealed;
  // Byte 15 lies behind the 12-byte nonce, so the flipped bit falls in the sealed data.
  damaged[15] ^= 1;
  struct Case {
    const char* what;
    const SyncContext* ctx;
    std::vector<std::uint8_t> bytes;
    std::string_view label;
    std::string id;
  };
  const std::vector<Case> cases = {
      {"other vault", &other_vault, sealed, labels::kSyncChangeLabel, id},
      {"other kind", &context, sealed, labels::kSyncAttachmentLabel, id},
      {"copied under another id", &context, sealed, labels::kSyncChangeLabel, other_id},
      {"truncated", &context, truncated, labels::kSyncChangeLabel, id},
      {"damaged", &context, damaged, labels::kSyncChangeLabel, id},
  };
  for (const auto& c : cases) {
    const auto opened = open_sync_object(*c.ctx, c.bytes, c.label, c.id);
    // Leaves the test on an unexpected success, since error() may only be read from a failed
    // result.
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.error().kind, CoreErrorKind::SyncInvalidRevision) << c.what;
  }
}

// The bytes are validly sealed, but for the id of "first". Fetching them under the id of "second"
// gives different additional data, so the object does not open.
TEST_F(SealedObjects, ObjectCopiedToAnotherNameFailsToFetch) {
  const std::string id = put("first");
  const std::string other = derive_object_id(context, bytes("second"), labels::kSyncChangeLabel);
  store->put_raw(change_object_name(other), store->objects().at(change_object_name(id)));
  SyncContext no_cache = make_context(store);
  const auto fetched = fetch_sync_object(no_cache, change_object_name(other), labels::kSyncChangeLabel, other,
                                         kChangeObjectLimit, true, budget);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().kind, CoreErrorKind::SyncInvalidRevision);
}

TEST_F(SealedObjects, SizeLimitIsTheLimitMinusNonceAndTag) {
  SyncContext no_cache = make_context(store);
  // 16,777,188 bytes of content plus 28 for nonce and tag make 16,777,216, exactly
  // kChangeObjectLimit. One byte more is refused, so the limit applies to the sealed size and is
  // inclusive.
  for (const auto& [size, accepted] :
       std::vector<std::pair<std::size_t, bool>>{{16'777'188, true}, {16'777'189, false}}) {
    const std::string content(size, 'x');
    const std::string id = derive_object_id(no_cache, bytes(content), labels::kSyncChangeLabel);
    store->take_log();
    const auto result = seal_and_put_object(no_cache, bytes(content), change_object_name(id),
                                            labels::kSyncChangeLabel, id, kChangeObjectLimit, known, budget);
    EXPECT_EQ(result.has_value(), accepted) << size;
    if (!accepted) {
      EXPECT_EQ(result.error().kind, CoreErrorKind::SyncInvalidRevision);
      // An oversized object is refused before the store is touched at all.
      EXPECT_TRUE(store->take_log().empty());
    } else {
      EXPECT_EQ(store->objects().at(change_object_name(id)).size(), kChangeObjectLimit);
    }
  }
}

TEST_F(SealedObjects, BudgetSmallerThanObjectIsNotCharged) {
  // 172 bytes of content seal to 200, the amount the two budgets below are measured against.
  const std::string content(200 - 28, 'b');
  const std::string id = put(content);
  SyncContext no_cache = make_context(store);
  std::uint64_t small = 100;
  const auto fetched = fetch_sync_object(no_cache, change_object_name(id), labels::kSyncChangeLabel, id,
                                         kChangeObjectLimit, true, small);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().kind, CoreErrorKind::SyncBudgetExceeded);
  // A refused fetch leaves the budget as it was, so a smaller object could still be read with it.
  EXPECT_EQ(small, 100u);
  // A budget equal to the sealed size is enough and ends at 0.
  std::uint64_t enough = 200;
  EXPECT_TRUE(fetch_sync_object(no_cache, change_object_name(id), labels::kSyncChangeLabel, id,
                                kChangeObjectLimit, true, enough));
  EXPECT_EQ(enough, 0u);
}

TEST_F(SealedObjects, DamagedCacheFileIsReplacedFromTheBucket) {
  const std::string id = put("cached content");
  const auto path = cached_object_path(context, labels::kSyncChangeLabel, id).value();
  // The vault id is a folder of its own, so vaults that share a cache root keep their files apart.
  EXPECT_EQ(path, cache.path() / "1b4e28ba-2fa1-41d2-883f-0016d3cca427" / ("change-" + id));
  ASSERT_TRUE(std::filesystem::exists(path));
  // Ten bytes cannot even hold the nonce. The fetch must treat such a file as a miss, read the
  // object once from the store and rewrite the file.
  std::filesystem::resize_file(path, 10);
  store->take_log();
  const auto fetched = fetch_sync_object(context, change_object_name(id), labels::kSyncChangeLabel, id,
                                         kChangeObjectLimit, true, budget);
  ASSERT_TRUE(fetched);
  const auto log = store->take_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].op, StoreOp::Get);
  EXPECT_EQ(std::filesystem::file_size(path), store->objects().at(change_object_name(id)).size());
  // The next read comes from the cache, and still charges the budget.
  const std::uint64_t before = budget;
  ASSERT_TRUE(fetch_sync_object(context, change_object_name(id), labels::kSyncChangeLabel, id,
                                kChangeObjectLimit, true, budget));
  EXPECT_TRUE(store->take_log().empty());
  EXPECT_EQ(before - budget, std::filesystem::file_size(path));
  // No temporary files are left beside it.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path.parent_path())) ++files;
  EXPECT_EQ(files, 1u);
}

// Other local users learn nothing of the bucket's objects from the cache.
TEST_F(SealedObjects, CacheFoldersAre0700AndFiles0600WhateverTheUmask) {
  // Mask 0 removes nothing, so the modes cannot come from the umask. Mask 0277 also takes the
  // owner's write bit: a folder created as 0700 would end up 0500 and a file created as 0600 would
  // end up 0400 unless the mode is set afterwards.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    const auto root = cache.path() / ("sync-cache-" + std::to_string(mask));
    context = make_context(store, root);
    std::string id;
    {
      tarnix::testing::ScopedUmask umask(mask);
      // The mask in the text gives each round a new id. A repeated one would already be in known
      // and would be verified instead of pushed as new.
      id = put("cached under umask " + std::to_string(mask));
    }
    const auto path = cached_object_path(context, labels::kSyncChangeLabel, id).value();
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(tarnix::testing::mode_of(root.c_str()), 0700);
    EXPECT_EQ(tarnix::testing::mode_of(path.parent_path().c_str()), 0700);
    EXPECT_EQ(tarnix::testing::mode_of(path.c_str()), 0600);
  }
}

// Ids are lower-case hex only. The upper-case form is refused instead of being folded, and the
// empty log shows that the store was never asked.
TEST_F(SealedObjects, UpperCaseIdIsRefusedBeforeAnyRead) {
  std::string id = put("x");
  for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  store->take_log();
  const auto fetched = fetch_sync_object(context, change_object_name(id), labels::kSyncChangeLabel, id,
                                         kChangeObjectLimit, true, budget);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().kind, CoreErrorKind::SyncInvalidRevision);
  EXPECT_TRUE(store->take_log().empty());
}

// put() has already entered the name in known, so the second push costs one Get and no write. Once
// the object is erased, the same push fails instead of trusting the set.
TEST_F(SealedObjects, KnownNameIsVerifiedNotWritten) {
  SyncContext no_cache = make_context(store);
  const std::string id = put("known");
  store->take_log();
  ASSERT_TRUE(seal_and_put_object(no_cache, bytes("known"), change_object_name(id), labels::kSyncChangeLabel,
                                  id, kChangeObjectLimit, known, budget));
  auto log = store->take_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].op, StoreOp::Get);
  // Gone from the bucket: the push cannot verify it.
  store->erase(change_object_name(id));
  const auto missing = seal_and_put_object(no_cache, bytes("known"), change_object_name(id),
                                           labels::kSyncChangeLabel, id, kChangeObjectLimit, known, budget);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CoreErrorKind::SyncUnavailable);
}

TEST_F(SealedObjects, ExistingObjectWithOtherPlaintextIsRefused) {
  SyncContext no_cache = make_context(store);
  const std::string a = derive_object_id(no_cache, bytes("a"), labels::kSyncChangeLabel);
  const std::string b = put("b");
  // A foreign object sits under a's name; it does not open as a.
  store->put_raw(change_object_name(a), store->objects().at(change_object_name(b)));
  // The name of "a" is not in known, yet the store holds something there. The push has to check
  // what it finds, and bytes sealed under the id of "b" do not open as "a".
  const auto result = seal_and_put_object(no_cache, bytes("a"), change_object_name(a),
                                          labels::kSyncChangeLabel, a, kChangeObjectLimit, known, budget);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, CoreErrorKind::SyncInvalidRevision);
  // An object already stored by another device with the same content verifies.
  std::set<std::string> fresh;
  ASSERT_TRUE(seal_and_put_object(no_cache, bytes("b"), change_object_name(b), labels::kSyncChangeLabel, b,
                                  kChangeObjectLimit, fresh, budget));
  // Verifying an object that was already there counts as a push, so its name is remembered for the
  // next one.
  EXPECT_TRUE(fresh.contains(change_object_name(b)));
}

// With no content only the 12-byte nonce and the 16-byte tag remain, which makes 28 the smallest
// sealed size.
TEST(SealRoutine, EmptyPlaintextIsNonceAndTag) {
  const auto key = SealKey::create(test_key().bytes()).value();
  std::array<std::uint8_t, 12> nonce{};
  EXPECT_EQ(seal_with_nonce_prefix(key, nonce, {}, bytes("aad")).value().size(), 28u);
}

}  // namespace
}  // namespace tarnix
