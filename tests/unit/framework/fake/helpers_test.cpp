// The small pure functions of the framework: policy editing, scopes, accelerators,
// access-key texts and command names.
#include <gtest/gtest.h>

#include "framework/api/context.hpp"
#include "framework/api/menu.hpp"
#include "framework/api/router.hpp"

namespace fw = tarnix::framework;

// The origin goes to the end of the media-src directive, whether another directive follows it or
// the policy ends there. The directive's name has to match as a whole: xmedia-src does not count,
// so that policy gets a new media-src at its end.
TEST(MediaSourceTest, AddsTheOriginToMediaSrcOnly) {
  EXPECT_EQ(fw::add_media_source("default-src 'none'; media-src tarnix-media: http://a; connect-src ipc:",
                                 "http://127.0.0.1:4000"),
            "default-src 'none'; media-src tarnix-media: http://a http://127.0.0.1:4000; connect-src ipc:");
  EXPECT_EQ(fw::add_media_source("default-src 'none'; media-src x", "http://127.0.0.1:1"),
            "default-src 'none'; media-src x http://127.0.0.1:1");
  EXPECT_EQ(fw::add_media_source("default-src 'none'; xmedia-src y", "http://127.0.0.1:1"),
            "default-src 'none'; xmedia-src y; media-src http://127.0.0.1:1");
}

TEST(ScopeTest, MatchesPrefixPatternsWithCaseInsensitiveScheme) {
  struct Case {
    const char* url;
    const char* pattern;
    bool match;
  };
  // A trailing * accepts whatever follows it, while a pattern without one must equal the whole
  // URL: exact:x matches itself but not exact:xy.
  const Case cases[] = {
      {"https://example.org/x", "https://*", true},
      {"HTTPS://example.org", "https://*", true},
      {"file:///etc/passwd", "https://*", false},
      {"mailto:a@b", "mailto:*", true},
      {"javascript:alert(1)", "http://*", false},
      {"exact:x", "exact:x", true},
      {"exact:xy", "exact:x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::url_matches_scope(c.url, c.pattern), c.match) << c.url;
}

TEST(AcceleratorTest, ParsesTheCmdOrCtrlNotation) {
  auto k = fw::parse_accelerator("CmdOrCtrl+Shift+K");
  ASSERT_TRUE(k);
  EXPECT_TRUE(k->primary);
  EXPECT_TRUE(k->shift);
  EXPECT_FALSE(k->alt);
  EXPECT_EQ(k->key, "k");
  auto comma = fw::parse_accelerator("CmdOrCtrl+,");
  ASSERT_TRUE(comma);
  EXPECT_EQ(comma->key, ",");
  // The separator is itself the key here, so a plain split at each plus sign would find no key.
  auto plus = fw::parse_accelerator("Ctrl++");
  ASSERT_TRUE(plus);
  EXPECT_EQ(plus->key, "+");
  EXPECT_EQ(fw::parse_accelerator("Alt+F4")->key, "f4");
  // In order: no text, no key, an empty key, two keys, an unknown modifier and an unknown key
  // name.
  for (const char* bad : {"", "CmdOrCtrl", "CmdOrCtrl+", "CmdOrCtrl+K+L", "Hyper+K", "CmdOrCtrl+Banana"}) {
    EXPECT_FALSE(fw::parse_accelerator(bad)) << bad;
  }
}

TEST(AccessKeyTest, ConvertsAmpersandMarkers) {
  EXPECT_EQ(fw::to_mnemonic("&File"), "_File");
  EXPECT_EQ(fw::to_mnemonic("E&xit"), "E_xit");
  // A doubled ampersand is a literal one. An underscore in the label is doubled, because a single
  // one marks the access key in the result.
  EXPECT_EQ(fw::to_mnemonic("Save && Quit_Now"), "Save & Quit__Now");
  EXPECT_EQ(fw::strip_access_key("Select &All"), "Select All");
}

TEST(CommandNameTest, DecodesPercentEscapes) {
  EXPECT_EQ(fw::decode_command_name("/plugin%3Aevent%7Clisten"), "plugin:event|listen");
  EXPECT_EQ(fw::decode_command_name("/editor_save"), "editor_save");
  EXPECT_FALSE(fw::decode_command_name("/"));
  // Two hex digits must follow a percent sign. Otherwise the whole name is refused instead of
  // being passed on half decoded.
  EXPECT_FALSE(fw::decode_command_name("/bad%zz"));
  EXPECT_FALSE(fw::decode_command_name("/cut%4"));
}

TEST(PageScriptTest, BridgeCarriesTheMediaBaseAsAJsonLiteral) {
  // The double quote must come out escaped or it would end the script's string early; the single
  // quote can stay.
  auto script = fw::page_bridge_script(std::string("http://127.0.0.1:5/t'\"/"));
  EXPECT_NE(script.find(R"(mediaBase: "http://127.0.0.1:5/t'\"/")"), std::string::npos);
  EXPECT_NE(fw::page_bridge_script(std::nullopt).find("mediaBase: null"), std::string::npos);
  EXPECT_EQ(fw::event_delivery_script("a", "[1, 2]"),
            "window.__TARNIX__ && window.__TARNIX__.__deliver(\"a\", [1,2]);");
}
