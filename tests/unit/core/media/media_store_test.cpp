// The media store on real files: opening cleans the folder, writes are
// private and all-or-nothing, the size limit, entries and eviction.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/media/media_sources.hpp"
#include "tests/support/scoped_umask.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/unit/core/media/media_test_support.hpp"

namespace tarnix {
namespace {

namespace fs = std::filesystem;
using namespace media_testing;

const SecureBytes kKey(32, 7);
const MediaMeta kStoreMeta{"video/webm", "clip.webm"};

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

class MediaStoreTest : public ::testing::Test {
 protected:
  fs::path folder() const { return media_store_folder(root_.path(), kVaultId); }
  std::shared_ptr<MediaStore> open(std::uint64_t max_plaintext = kMaxMediaPlaintext) {
    auto store = open_media_store(root_.path(), kVaultId, {clock_.function(), max_plaintext});
    EXPECT_TRUE(store) << core_error_text(store.error());
    return store ? *store : nullptr;
  }
  std::uint64_t put(MediaStore& store, const MediaId& id, std::size_t length) {
    const auto bytes = pattern(length);
    BytesInput input(bytes);
    return store.write_media_object(input, kKey, id, kStoreMeta, {}).value();
  }

  testing::TempDir root_;
  ManualClock clock_;
};

TEST_F(MediaStoreTest, WritesPrivateObjectsThatReadBack) {
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(folder().filename(), kVaultId.to_lower());
  const auto plaintext = pattern(2'500'000);
  BytesInput input(plaintext, 300'000);  // reads that do not line up with chunks
  std::vector<std::uint64_t> seen;
  const MediaId id = id_of(1);
  const auto size = store->write_media_object(input, kKey, id, kStoreMeta, [&](std::uint64_t n) {
    seen.push_back(n);
    return true;
  });
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, media_file_size(2'500'000));
  EXPECT_EQ(seen.back(), 2'500'000u);
  EXPECT_EQ(mode_of(store->media_file_path(id)), 0600u);
  EXPECT_EQ(mode_of(folder() / "media-index.json"), 0600u);
  EXPECT_EQ(store->get_media_entry(id), (MediaEntry{*size, false, true, 1000, std::nullopt}));

  LocalMediaSource source(store->open_media_file(id).value());
  const auto header_bytes = source.read_media_range(0, kMediaHeaderSize).value();
  const auto header = read_media_header(header_bytes, kKey, id).value();
  EXPECT_EQ(header.meta, kStoreMeta);
  const auto chunks = read_media_chunks(header, source, 0, 2).value();
  std::vector<std::uint8_t> back;
  for (const auto& c : chunks) back.insert(back.end(), c.begin(), c.end());
  EXPECT_EQ(back, plaintext);
  // A local read past the end is Io; a read of nothing is empty.
  EXPECT_EQ(source.read_media_range(*size - 1, 2).error().kind, CoreErrorKind::Io);
  EXPECT_TRUE(source.read_media_range(5, 0).value().empty());

  // The index on disk is the compact form of the one in memory.
  EXPECT_EQ(read_text(folder() / "media-index.json"), encode_media_index_json(store->index_snapshot()));
  // Writing the same id again replaces its entry.
  ASSERT_TRUE(store->mark_media_uploaded(id, *size));
  clock_.now->store(2000);
  const auto again = put(*store, id, 10);
  EXPECT_EQ(store->get_media_entry(id), (MediaEntry{again, false, true, 2000, std::nullopt}));
}

// Other local users see nothing of the videos kept in the data folder.
TEST_F(MediaStoreTest, NewFoldersAre0700WhateverTheUmask) {
  const fs::path media = root_.path() / "media";
  {
    tarnix::testing::ScopedUmask umask(0);
    ASSERT_TRUE(open_media_store(media, kVaultId, {clock_.function(), kMaxMediaPlaintext}));
  }
  EXPECT_EQ(mode_of(media), 0700u);
  EXPECT_EQ(mode_of(media_store_folder(media, kVaultId)), 0700u);
}

TEST_F(MediaStoreTest, OpeningCleansTheFolder) {
  {
    auto store = open();
    put(*store, id_of(1), 100);
    put(*store, id_of(2), 200);
    ASSERT_TRUE(store->mark_media_uploaded(id_of(2), 5));
  }
  // A lost object, an interrupted write, a stale temporary index, a vanished
  // object, an index key that is no id and a stray file.
  fs::copy_file(folder() / media_object_name(id_of(1)), folder() / media_object_name(id_of(3)));
  write_text(folder() / (media_id_hex(id_of(4)) + ".partial"), "half");
  write_text(folder() / "media-index.json.tmp", "stale");
  fs::remove(folder() / media_object_name(id_of(2)));
  write_text(folder() / "notes.txt", "keep");
  clock_.now->store(5000);

  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_FALSE(fs::exists(folder() / (media_id_hex(id_of(4)) + ".partial")));
  EXPECT_TRUE(fs::exists(folder() / "notes.txt"));
  const auto index = store->index_snapshot();
  ASSERT_EQ(index.entries.size(), 3u);
  EXPECT_TRUE(index.entries.at(media_id_hex(id_of(1))).local);
  EXPECT_FALSE(index.entries.at(media_id_hex(id_of(2))).local);  // kept, not local
  EXPECT_TRUE(index.entries.at(media_id_hex(id_of(2))).uploaded);
  EXPECT_EQ(index.entries.at(media_id_hex(id_of(3))),
            (MediaEntry{media_file_size(100), false, true, 5000, std::nullopt}));
  // The stale temporary file was overwritten by the save and renamed away.
  EXPECT_FALSE(fs::exists(folder() / "media-index.json.tmp"));
}

TEST_F(MediaStoreTest, DamagedOrOversizedIndexIsRebuiltFromTheObjects) {
  const std::vector<std::string> bad = {
      "not json",
      R"({"entries":{"abab":{"uploaded":true,"lastAccess":1}}})",  // no size
      std::string(kMaxMediaIndexBytes + 1, ' ') + "{}",            // over the cap
  };
  for (const std::string& text : bad) {
    {
      auto store = open();
      put(*store, id_of(1), 10);
      ASSERT_TRUE(store->mark_media_uploaded(id_of(1), 1));
    }
    write_text(folder() / "media-index.json", text);
    auto store = open();
    ASSERT_TRUE(store);
    const auto index = store->index_snapshot();
    ASSERT_EQ(index.entries.size(), 1u) << text.substr(0, 40);
    EXPECT_FALSE(index.entries.begin()->second.uploaded);
  }
  // Absent members take their defaults.
  write_text(folder() / "media-index.json",
             R"({"entries":{")" + media_id_hex(id_of(1)) + R"(":{"size":9,"lastAccess":4}}})");
  auto store = open();
  EXPECT_EQ(store->get_media_entry(id_of(1)), (MediaEntry{9, false, true, 4, std::nullopt}));
}

TEST_F(MediaStoreTest, CancelledOrFailedWritesLeaveNothing) {
  auto store = open(3 * 1'048'576);
  const auto bytes = pattern(3'000'000);
  struct Row {
    const char* what;
    std::uint64_t length;
    bool cancel;
    std::optional<CoreErrorKind> error;
  };
  for (const Row& row :
       {Row{"cancel after the first read", 3'000'000, true, CoreErrorKind::Other},
        Row{"one byte over the limit", 3 * 1'048'576 + 1, false, CoreErrorKind::ObjectTooLarge},
        Row{"exactly the limit", 3 * 1'048'576, false, std::nullopt}}) {
    GeneratedInput input(row.length);
    const MediaId id = new_media_id();
    const auto written =
        store->write_media_object(input, kKey, id, kStoreMeta, [&](std::uint64_t) { return !row.cancel; });
    EXPECT_EQ(written.has_value(), !row.error) << row.what;
    if (row.error) {
      EXPECT_EQ(written.error().kind, *row.error) << row.what;
      if (row.cancel) {
        EXPECT_EQ(core_error_text(written.error()), "Cancelled.");
      }
      EXPECT_FALSE(store->get_media_entry(id)) << row.what;
      EXPECT_FALSE(fs::exists(store->media_file_path(id))) << row.what;
    }
  }
  (void)bytes;
  // Only the finished object and the index remain.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder())) ++files;
  EXPECT_EQ(files, 2u);
}

TEST_F(MediaStoreTest, ImportRefusesASparseFileOverTwoGiBBeforeWriting) {
  EXPECT_EQ(kMaxMediaPlaintext, 2'147'483'648u);
  auto store = open();
  const fs::path big = root_.path() / "big.webm";
  { std::ofstream(big, std::ios::binary).put('x'); }
  fs::resize_file(big, kMaxMediaPlaintext + 1);  // sparse: no blocks written
  const auto imported = store->import_media_file(big, kKey, id_of(1), kStoreMeta, [](std::uint64_t) {
    ADD_FAILURE() << "nothing may be read";
    return false;
  });
  EXPECT_EQ(imported.error().kind, CoreErrorKind::ObjectTooLarge);
  EXPECT_FALSE(fs::exists(folder() / (media_id_hex(id_of(1)) + ".partial")));
  EXPECT_FALSE(store->get_media_entry(id_of(1)));
  // A missing file is Io; a small one imports.
  EXPECT_EQ(store->import_media_file(root_.path() / "none", kKey, id_of(2), kStoreMeta, {}).error().kind,
            CoreErrorKind::Io);
  fs::resize_file(big, 5000);
  EXPECT_EQ(store->import_media_file(big, kKey, id_of(3), kStoreMeta, {}).value(), media_file_size(5000));
}

TEST_F(MediaStoreTest, EntryOperations) {
  auto store = open();
  put(*store, id_of(1), 10);
  put(*store, id_of(2), 20);
  put(*store, id_of(3), 30);
  // Unknown id: a new uploaded entry; without its file it is not local.
  clock_.now->store(7000);
  ASSERT_TRUE(store->mark_media_uploaded(id_of(9), 99));
  EXPECT_EQ(store->get_media_entry(id_of(9)), (MediaEntry{99, true, false, 7000, std::nullopt}));
  // A pending upload is dropped by marking uploaded; the size stays.
  const PendingUpload upload{"u-1", {{1, "\"e\"", 16}}};
  ASSERT_TRUE(store->update_media_entry(id_of(2), upload));
  EXPECT_EQ(store->get_media_entry(id_of(2))->upload, upload);
  ASSERT_TRUE(store->update_media_entry(id_of(8), upload));  // no entry: no change
  EXPECT_FALSE(store->get_media_entry(id_of(8)));
  ASSERT_TRUE(store->mark_media_uploaded(id_of(2), 5));
  EXPECT_EQ(store->get_media_entry(id_of(2)),
            (MediaEntry{media_file_size(20), true, true, 1000, std::nullopt}));
  // Pending: local and not uploaded, in id order.
  fs::remove(store->media_file_path(id_of(3)));
  store = open();
  EXPECT_EQ(store->list_pending_uploads(), std::vector<MediaId>{id_of(1)});
  EXPECT_EQ(store->local_media_bytes(), media_file_size(10) + media_file_size(20));
  // Touch moves lastAccess; removing deletes file and entry.
  clock_.now->store(8000);
  store->touch_media_entry(id_of(1));
  EXPECT_EQ(store->get_media_entry(id_of(1))->last_access, 8000);
  ASSERT_TRUE(store->remove_media_object(id_of(1)));
  EXPECT_FALSE(store->get_media_entry(id_of(1)));
  EXPECT_FALSE(fs::exists(store->media_file_path(id_of(1))));
  ASSERT_TRUE(store->remove_media_object(id_of(1)));  // gone already: fine
}

TEST_F(MediaStoreTest, TouchesSaveTheIndexAtMostEveryThirtySeconds) {
  auto store = open();
  put(*store, id_of(1), 10);
  auto saved_access = [&] {
    return read_media_index(
               std::span<const std::uint8_t>(
                   reinterpret_cast<const std::uint8_t*>(read_text(folder() / "media-index.json").data()),
                   read_text(folder() / "media-index.json").size()))
        .value()
        .entries.at(media_id_hex(id_of(1)))
        .last_access;
  };
  clock_.now->store(10'000);
  store->touch_media_entry(id_of(1));
  EXPECT_EQ(saved_access(), 10'000);
  clock_.now->store(39'999);
  store->touch_media_entry(id_of(1));
  EXPECT_EQ(store->get_media_entry(id_of(1))->last_access, 39'999);  // in memory at once
  EXPECT_EQ(saved_access(), 10'000);                                 // on disk later
  clock_.now->store(40'000);
  store->touch_media_entry(id_of(1));
  EXPECT_EQ(saved_access(), 40'000);
  // Any other change saves a waiting time too.
  clock_.now->store(41'000);
  store->touch_media_entry(id_of(1));
  ASSERT_TRUE(store->mark_media_uploaded(id_of(1), 0));
  EXPECT_EQ(saved_access(), 41'000);
  // A clock that went back saves at once.
  clock_.now->store(5'000);
  store->touch_media_entry(id_of(1));
  EXPECT_EQ(saved_access(), 5'000);
}

TEST_F(MediaStoreTest, EvictionOrder) {
  auto store = open();
  // id: last access, uploaded
  const std::vector<std::tuple<int, std::int64_t, bool>> objects = {
      {1, 500, true}, {2, 100, true}, {3, 300, true}, {4, 300, true}, {5, 50, false}, {6, 10, true}};
  for (const auto& [n, access, uploaded] : objects) {
    clock_.now->store(access);
    put(*store, id_of(n), 1000);
    if (uploaded) {
      ASSERT_TRUE(store->mark_media_uploaded(id_of(n), 0));
    }
  }
  const std::uint64_t each = media_file_size(1000);
  // Down to three objects' worth: the two oldest uploaded ones go (6 is playing).
  auto removed = store->evict_uploaded_media(3 * each + 1, {id_of(6)});
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, (std::vector<MediaId>{id_of(2), id_of(3), id_of(4)}));
  EXPECT_FALSE(store->get_media_entry(id_of(2))->local);
  EXPECT_FALSE(fs::exists(store->media_file_path(id_of(2))));
  // Limit 0, nothing playing: every uploaded local copy, oldest first; the
  // object not yet uploaded stays.
  removed = store->evict_uploaded_media(0, {});
  EXPECT_EQ(*removed, (std::vector<MediaId>{id_of(6), id_of(1)}));
  EXPECT_EQ(store->local_media_bytes(), each);
  EXPECT_TRUE(store->get_media_entry(id_of(5))->local);
  EXPECT_TRUE(store->evict_uploaded_media(0, {})->empty());
}

TEST_F(MediaStoreTest, EqualAccessTimesEvictInIdOrder) {
  auto store = open();
  for (int n : {7, 3, 5}) {
    put(*store, id_of(n), 10);
    ASSERT_TRUE(store->mark_media_uploaded(id_of(n), 0));
  }
  EXPECT_EQ(store->evict_uploaded_media(0, {}).value(), (std::vector<MediaId>{id_of(3), id_of(5), id_of(7)}));
}

}  // namespace
}  // namespace tarnix
