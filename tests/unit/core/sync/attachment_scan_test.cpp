// The scanners for inline data URLs and blob references in note bodies.
#include "core/sync/attachment_scan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnix {
namespace {

// The data URL found first in `body` (empty when none) and whether a quote follows it.
std::pair<std::string, bool> first_url(const std::string& body) {
  const auto match = find_inline_data_url(body, 0);
  if (!match) return {"", false};
  EXPECT_EQ(match->begin + 2, match->value_begin);
  return {body.substr(match->value_begin, match->value_end - match->value_begin), match->quote_follows};
}

TEST(AttachmentScan, InlineDataUrls) {
  struct Case {
    std::string body;
    std::string url;
    bool quoted;
  };
  const std::vector<Case> cases = {
      {"<img src=\"data:image/png;base64,QUJD\">", "data:image/png;base64,QUJD", true},
      {"<a href='data:text/plain;base64,QQ=='>", "data:text/plain;base64,QQ==", true},
      {"<img src=\"data:image/png;base64,QUJD#x\">", "data:image/png;base64,QUJD", false},
      // The greedy head takes the last marker that a base64 digit follows.
      {"=\"data:a;base64,QQ;base64,Qg\"", "data:a;base64,QQ;base64,Qg", true},
      {"=\"data:a;base64,QQ;base64,\"", "data:a;base64,QQ", false},
      {"=\"data:a;b;base64,QQ\"", "data:a;b;base64,QQ", true},
      {"=\"data:;base64,QQ;;b;\"", "data:;base64,QQ", false},
      {"=\";data:;base64;base64,Q\"", "", false},
      // White space (Unicode too) and "<", ">" end the head.
      {"=\"data:image/png x;base64,QQ\"", "", false},
      {"=\"data:image/png\xC2\xA0;base64,QQ\"", "", false},
      {"=\"data:image/png\xC2\x85;base64,QQ\"", "", false},
      {"=\"data:image/png\t;base64,QQ\"", "", false},
      {"=\"data:image/png\n;base64,QQ\"", "", false},
      {"=\"data:image/png\v;base64,QQ\"", "", false},
      {"=\"data:image/png\f;base64,QQ\"", "", false},
      {"=\"data:image/png\r;base64,QQ\"", "", false},
      // Other control characters are no white space.
      {"=\"data:image/png\x1F;base64,QQ\"", "data:image/png\x1F;base64,QQ", true},
      {"=\"data:image/png\x08;base64,QQ\"", "data:image/png\x08;base64,QQ", true},
      {"=\"data:image<png;base64,QQ\"", "", false},
      {"src=data:image/png;base64,QQ", "", false},
      {"=\"data:;base64,\"", "", false},
      // Leftmost: a failed candidate does not hide a later one.
      {"=\"data:x\" =\"data:y;base64,QQ\"", "data:y;base64,QQ", true},
      {"=\"DATA:y;base64,QQ\"", "", false},
  };
  for (const auto& c : cases) {
    const auto [url, quoted] = first_url(c.body);
    EXPECT_EQ(url, c.url) << c.body;
    EXPECT_EQ(quoted, c.quoted) << c.body;
  }
}

TEST(AttachmentScan, BlobReferences) {
  const std::string id(64, 'c');
  struct Case {
    std::string body;
    bool found;
  };
  const std::vector<Case> cases = {
      {"=\"tarnixblob:" + id + "\"", true},
      {"='tarnixblob:" + id + "\"", true},
      {"=\"tarnixblob:" + id + "#\"", false},
      {"=\"tarnixblob:" + id.substr(1) + "\"", false},
      {"=\"tarnixblob:C" + id.substr(1) + "\"", false},
      {"=tarnixblob:" + id + "\"", false},
      {"=\"tarnixblob:" + id, false},
  };
  for (const auto& c : cases) {
    const auto match = find_blob_reference(c.body, 0);
    EXPECT_EQ(match.has_value(), c.found) << c.body;
    if (match) {
      EXPECT_EQ(c.body.substr(match->value_begin, match->value_end - match->value_begin), id);
      EXPECT_EQ(match->end, c.body.size());
    }
  }
}

TEST(AttachmentScan, LongBodiesScanInOnePass) {
  // Many markers without digits and a long head: the scan stays linear.
  std::string body = "=\"data:";
  for (int i = 0; i < 200000; ++i) body += ";base64,";
  body += "\"";
  EXPECT_FALSE(find_inline_data_url(body, 0));
  std::string many;
  for (int i = 0; i < 100000; ++i) many += "=\"data:x;base64,QQ\" ";
  std::size_t count = 0;
  for (auto m = find_inline_data_url(many, 0); m; m = find_inline_data_url(many, m->end)) ++count;
  EXPECT_EQ(count, 100000u);
}

}  // namespace
}  // namespace tarnix
