/*
 * Checks how the media index and the media metadata are read from JSON and written back in one
 * fixed form. Most index tests are tables: check_index_cases reads each input and either compares
 * the re-encoded text or looks for part of the error message, so a row covers reader and writer
 * together. with_entry and the upload lambda wrap a fragment in the layers around it, so that a
 * row shows just the part under test. The property test goes the other way, from random values to
 * text and back.
 */
#include "core/media/media_index.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/unit/core/s3/test_support.hpp"

namespace tarnix {
namespace {

using ::testing::HasSubstr;
using testing_support::bytes_of;

// One input with its outcome. An accepted index never encodes to empty text, since even one
// without entries gives {"entries":{}}, so an empty `written` is free to stand for failure.
struct Case {
  std::string input;
  std::string_view written;  // empty: the read must fail
  std::string_view error = {};
};

void check_index_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto index = read_media_index(bytes_of(c.input));
    if (c.written.empty()) {
      ASSERT_FALSE(index.has_value()) << c.input;
      // An empty `error` matches any message, so such a row demands a failure without fixing its
      // wording.
      EXPECT_THAT(index.error().message, HasSubstr(c.error)) << c.input;
    } else {
      ASSERT_TRUE(index.has_value()) << c.input << ": " << index.error().message;
      EXPECT_EQ(encode_media_index_json(*index), c.written) << c.input;
    }
  }
}

// Puts one entry under the key "k": {} becomes {"entries":{"k":{}}}. The text is inserted as it
// is, so broken or non-object entries can be tested too.
std::string with_entry(std::string_view entry) {
  return R"({"entries":{"k":)" + std::string(entry) + "}}";
}

TEST(MediaIndex, IndexForms) {
  // The index may also come as an array of its fields, and a missing `entries` counts as empty in
  // either form. Unknown members are skipped and not written back, while a repeated `entries` or
  // an explicit null is an error.
  check_index_cases({
      {"{}", R"({"entries":{}})"},
      {"[]", R"({"entries":{}})"},
      {"[{}]", R"({"entries":{}})"},
      {" \r\n{\"entries\":{}}\t", R"({"entries":{}})"},
      {R"({"entries":{},"other":[1,{"x":null}]})", R"({"entries":{}})"},
      {R"({"entries":null})", "", "invalid type: null, expected a map"},
      {R"({"entries":[]})", "", "expected a map"},
      {R"({"entries":{},"entries":{}})", "", "duplicate field `entries`"},
      {R"([{},1])", "", "trailing characters"},
      {R"("index")", "", "expected struct MediaIndex"},
      {R"({"entries":{}} {})", "", "trailing characters"},
      {R"({"entries":{})", "", ""},
  });
}

TEST(MediaIndex, KeysAreWrittenInByteOrderAndTheLaterDuplicateWins) {
  check_index_cases({
      {R"({"entries":{"b":{"size":2,"lastAccess":0},"a":{"size":1,"lastAccess":0},"B":{"size":3,"lastAccess":0}}})",
       R"({"entries":{"B":{"size":3,"uploaded":false,"local":true,"lastAccess":0},)"
       R"("a":{"size":1,"uploaded":false,"local":true,"lastAccess":0},)"
       R"("b":{"size":2,"uploaded":false,"local":true,"lastAccess":0}}})"},
      {R"({"entries":{"k":{"size":1,"lastAccess":0},"k":{"size":9,"lastAccess":4}}})",
       R"({"entries":{"k":{"size":9,"uploaded":false,"local":true,"lastAccess":4}}})"},
      // Non-ASCII keys sort by their bytes, after every ASCII key.
      {R"({"entries":{"\u00e9":{"size":1,"lastAccess":0},"z":{"size":2,"lastAccess":0}}})",
       "{\"entries\":{\"z\":{\"size\":2,\"uploaded\":false,\"local\":true,\"lastAccess\":0},"
       "\"\xc3\xa9\":{\"size\":1,\"uploaded\":false,\"local\":true,\"lastAccess\":0}}}"},
  });
}

TEST(MediaIndex, EntryCases) {
  // `size` and `lastAccess` are required; `uploaded` defaults to false and `local` to true. Only
  // `upload` may be null, which reads as absent and is not written. The limits are tested on both
  // sides: 18446744073709551615 is the largest u64, and one more is refused. In array form the
  // order is size, uploaded, local, lastAccess, upload. The length in the error is the position of
  // the first required element that is missing, so [10] reports 3, as the two flags before
  // lastAccess have defaults.
  check_index_cases({
      {with_entry(R"({"size":10,"lastAccess":5})"),
       R"({"entries":{"k":{"size":10,"uploaded":false,"local":true,"lastAccess":5}}})"},
      {with_entry(
           R"({"lastAccess":-1,"local":false,"uploaded":true,"size":18446744073709551615,"upload":null})"),
       R"({"entries":{"k":{"size":18446744073709551615,"uploaded":true,"local":false,"lastAccess":-1}}})"},
      {with_entry(R"({"size":10})"), "", "missing field `lastAccess`"},
      {with_entry(R"({"lastAccess":5})"), "", "missing field `size`"},
      {with_entry("{}"), "", "missing field `size`"},
      {with_entry(R"({"size":10,"lastAccess":5,"local":null})"), "",
       "invalid type: null, expected a boolean"},
      {with_entry(R"({"size":10,"lastAccess":5,"uploaded":null})"), "",
       "invalid type: null, expected a boolean"},
      {with_entry(R"({"size":10,"lastAccess":5,"uploaded":1})"), "", "expected a boolean"},
      {with_entry(R"({"size":-1,"lastAccess":5})"), "", "expected u64"},
      {with_entry(R"({"size":1.5,"lastAccess":5})"), "", "floating point"},
      {with_entry(R"({"size":"10","lastAccess":5})"), "", "invalid type: string"},
      {with_entry(R"({"size":18446744073709551616,"lastAccess":5})"), "", "expected u64"},
      {with_entry(R"({"size":1,"lastAccess":9223372036854775808})"), "", "expected i64"},
      {with_entry(R"({"size":1,"lastAccess":5,"upload":null,"upload":null})"), "",
       "duplicate field `upload`"},
      {with_entry(R"({"size":1,"lastAccess":5,"SIZE":7,"extra":"x"})"),
       R"({"entries":{"k":{"size":1,"uploaded":false,"local":true,"lastAccess":5}}})"},
      {with_entry("null"), "", "invalid type: null, expected struct MediaEntry"},
      // Array forms.
      {with_entry("[10,true,false,5]"),
       R"({"entries":{"k":{"size":10,"uploaded":true,"local":false,"lastAccess":5}}})"},
      {with_entry(R"([10,false,true,5,["u"]])"),
       R"({"entries":{"k":{"size":10,"uploaded":false,"local":true,"lastAccess":5,"upload":{"uploadId":"u","parts":[]}}}})"},
      {with_entry("[10,false,true]"), "", "invalid length 3, expected struct MediaEntry with 5 elements"},
      {with_entry("[10]"), "", "invalid length 3, expected struct MediaEntry with 5 elements"},
      {with_entry("[]"), "", "invalid length 0, expected struct MediaEntry with 5 elements"},
      {with_entry("[10,false,true,5,null,1]"), "", "trailing characters"},
  });
}

TEST(MediaIndex, PendingUploadCases) {
  // Wraps an upload in an otherwise valid entry, so that an error can only come from the upload
  // itself.
  auto upload = [](std::string_view u) {
    return with_entry(R"({"size":1,"lastAccess":2,"upload":)" + std::string(u) + "}");
  };
  // Left open after lastAccess. The expected texts add the upload and close all levels: the
  // upload, the entry, `entries` and the index.
  constexpr std::string_view kHead =
      R"({"entries":{"k":{"size":1,"uploaded":false,"local":true,"lastAccess":2,)";
  const std::string empty_parts = std::string(kHead) + R"("upload":{"uploadId":"u","parts":[]}}}})";
  // Expected for an input that mixes an object part with an array part and lists members out of
  // order: both come out as objects in the order part, etag, size. An empty etag is kept.
  const std::string two_parts =
      std::string(kHead) + R"("upload":{"uploadId":"u","parts":[{"part":1,"etag":"\"e1\"","size":16777216},)"
                           R"({"part":2,"etag":"","size":5}]}}}})";
  // A missing `parts` means an empty list, but null does not. Array forms work at both levels, and
  // a part needs all three of its elements. Part numbers are u32, so 4294967295 passes and
  // 4294967296 fails.
  check_index_cases({
      {upload(R"({"uploadId":"u"})"), empty_parts},
      {upload(R"(["u"])"), empty_parts},
      {upload(R"(["u",[]])"), empty_parts},
      {upload(R"({"parts":[{"size":16777216,"etag":"\"e1\"","part":1},[2,"",5]],"uploadId":"u"})"),
       two_parts},
      {upload(R"({"uploadId":"u","parts":null})"), "", "invalid type: null, expected a sequence"},
      {upload(R"({"uploadId":"u","parts":{}})"), "", "expected a sequence"},
      {upload(R"({"parts":[]})"), "", "missing field `uploadId`"},
      {upload("[]"), "", "invalid length 0, expected struct PendingUpload with 2 elements"},
      {upload(R"(["u",[],1])"), "", "trailing characters"},
      {upload(R"({"uploadId":"u","parts":[[1,"e"]]})"), "",
       "invalid length 2, expected struct UploadedPart with 3 elements"},
      {upload(R"({"uploadId":"u","parts":[[]]})"), "",
       "invalid length 0, expected struct UploadedPart with 3 elements"},
      {upload(R"({"uploadId":"u","parts":[{"part":4294967296,"etag":"e","size":1}]})"), "", "expected u32"},
      {upload(R"({"uploadId":"u","parts":[{"part":4294967295,"etag":"e","size":1}]})"),
       std::string(kHead) +
           R"("upload":{"uploadId":"u","parts":[{"part":4294967295,"etag":"e","size":1}]}}}})"},
      {upload(R"({"uploadId":"u","parts":[{"part":1,"size":1}]})"), "", "missing field `etag`"},
      {upload(R"({"uploadId":"u","parts":[{"etag":"e"}]})"), "", "missing field `part`"},
      {upload(R"({"uploadId":"u","parts":[null]})"), "", "expected struct UploadedPart"},
      {upload("7"), "", "expected struct PendingUpload"},
  });
}

TEST(MediaMeta, WrittenInOrderWithoutSlashEscapes) {
  // The slashes stay bare while the quotes are escaped. The reader takes "\/" as well, as a row of
  // ReadingCases shows.
  EXPECT_EQ(encode_media_meta_json({"video/mp4", "clip \"1\"/a.mp4"}),
            R"({"mime":"video/mp4","name":"clip \"1\"/a.mp4"})");
}

TEST(MediaMeta, ReadingCases) {
  struct Row {
    std::string_view input;
    std::string_view error;  // empty: reads as {"video/mp4", "n"}
  };
  // Both fields are required and neither may be null. The last row gives its length by hand: the
  // object is 23 characters, and the 24th is the NUL, which a view built from the plain literal
  // would leave out. The reader must count that byte as trailing text.
  const Row rows[] = {
      {R"({"name":"n","mime":"video/mp4"})", ""},
      {R"({"mime":"video\/mp4","name":"n","size":5})", ""},
      {R"(["video/mp4","n"])", ""},
      {R"({"name":"n"})", "missing field `mime`"},
      {R"({"mime":"video/mp4"})", "missing field `name`"},
      {R"({"mime":"video/mp4","name":null})", "invalid type: null, expected a string"},
      {R"({"mime":"video/mp4","mime":"video/mp4","name":"n"})", "duplicate field `mime`"},
      {R"([])", "invalid length 0, expected struct MediaMeta with 2 elements"},
      {R"(["video/mp4"])", "invalid length 1, expected struct MediaMeta with 2 elements"},
      {R"(["video/mp4","n","x"])", "trailing characters"},
      {R"(true)", "invalid type: boolean `true`, expected struct MediaMeta"},
      {std::string_view("{\"mime\":\"v\",\"name\":\"n\"}\0", 24), "trailing characters"},
  };
  for (const Row& row : rows) {
    auto meta = read_media_meta(bytes_of(row.input));
    if (row.error.empty()) {
      ASSERT_TRUE(meta.has_value()) << row.input << ": " << meta.error().message;
      EXPECT_EQ(*meta, (MediaMeta{"video/mp4", "n"}));
    } else {
      ASSERT_FALSE(meta.has_value()) << row.input;
      EXPECT_THAT(meta.error().message, HasSubstr(row.error)) << row.input;
    }
  }
}

TEST(MediaIndexProperty, EncodedTextReadsBackEqual) {
  // A fixed seed repeats the same 300 rounds on each run, so a failure can be reproduced. Adding
  // or removing a draw changes all the values after it.
  std::mt19937_64 rng(0x3ed1a);
  using testing_support::random_text;
  for (int i = 0; i < 300; ++i) {
    MediaIndex index;
    const auto entries = rng() % 5;
    for (std::uint64_t e = 0; e < entries; ++e) {
      MediaEntry entry;
      // The full 64-bit range is drawn, so numbers above 2^53, which a double cannot hold exactly,
      // must survive too.
      entry.size = rng();
      entry.uploaded = rng() % 2;
      entry.local = rng() % 2;
      entry.last_access = testing_support::random_i64(rng);
      // About half of the entries have no upload, which covers the form in which the member is
      // left out.
      if (rng() % 2) {
        PendingUpload upload;
        upload.upload_id = random_text(rng);
        const auto parts = rng() % 4;
        for (std::uint64_t p = 0; p < parts; ++p) {
          // The cast keeps the low 32 bits, so any u32 may come up as a part number. Braces
          // evaluate from left to right, which keeps the order of the draws fixed.
          upload.parts.push_back({static_cast<std::uint32_t>(rng()), random_text(rng), rng()});
        }
        entry.upload = std::move(upload);
      }
      // Two equal random keys overwrite each other, so the index may end up with fewer entries
      // than were drawn. The comparison is with the index as built, so this does no harm.
      index.entries[random_text(rng)] = std::move(entry);
    }
    const std::string text = encode_media_index_json(index);
    auto back = read_media_index(bytes_of(text));
    ASSERT_TRUE(back.has_value()) << text << ": " << back.error().message;
    EXPECT_EQ(*back, index) << text;

    // Metadata gets the same round trip with texts from the same generator, so its escaping is
    // tested on random strings as well.
    const MediaMeta meta{random_text(rng), random_text(rng)};
    const std::string meta_text = encode_media_meta_json(meta);
    auto meta_back = read_media_meta(bytes_of(meta_text));
    ASSERT_TRUE(meta_back.has_value()) << meta_text << ": " << meta_back.error().message;
    EXPECT_EQ(*meta_back, meta) << meta_text;
  }
}

}  // namespace
}  // namespace tarnix
