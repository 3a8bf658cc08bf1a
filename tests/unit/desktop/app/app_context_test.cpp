// The application context, the start mode and the navigation guard.
#include <gtest/gtest.h>

#include "desktop/app/app_context.hpp"
#include "desktop/app/navigation.hpp"
#include "desktop/app/self_test_mode.hpp"

namespace fw = tarnix::framework;
using namespace tarnix::desktop;

TEST(AppContextTest, IdentityAndPolicyAreExact) {
  auto context = generate_app_context();
  EXPECT_EQ(context->product_name, "Tarnixleaf");
  EXPECT_EQ(context->version, "1.0.0");
  EXPECT_EQ(context->identifier, "com.kolvarine.tarnixleaf");
  EXPECT_EQ(context->csp.size(), 260u);
  EXPECT_EQ(context->csp, kContentSecurityPolicy);
  EXPECT_EQ(context->app_origin(), "tarnixleaf://localhost");
}

TEST(AppContextTest, GrantsPerWindow) {
  auto context = generate_app_context();
  EXPECT_EQ(context->allowed_commands.size(), 93u);
  std::size_t main = 0, settings = 0, sensitive = 0;
  for (const auto& [command, labels] : context->allowed_commands) {
    main += labels.contains("main");
    settings += labels.contains("settings");
    sensitive += labels.contains("sensitive");
  }
  EXPECT_EQ(main, 93u);
  EXPECT_EQ(settings, 91u);
  EXPECT_EQ(sensitive, 88u);
  EXPECT_TRUE(context->allows("plugin:event|listen", "sensitive"));
  EXPECT_FALSE(context->allows("plugin:dialog|open", "sensitive"));
  EXPECT_TRUE(context->allows("plugin:dialog|open", "settings"));
  EXPECT_FALSE(context->allows("plugin:opener|open_url", "settings"));
  EXPECT_FALSE(context->allows("plugin:event|listen", "other"));
  EXPECT_EQ(context->opener_scope, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

TEST(AppContextTest, EmbeddedDocumentsDecompressAndMissingOnesAreNamed) {
  auto context = generate_app_context();
  const auto* index = context->find_document("/index.html");
  ASSERT_NE(index, nullptr);
  auto text = fw::decompress_document(*index);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("<html"), std::string::npos);
  EXPECT_EQ(context->documents.size() + context->missing_documents.size(), 9u);
  for (const auto& doc : context->documents) {
    EXPECT_TRUE(fw::decompress_document(doc)) << doc.path;
  }
}

TEST(SelfTestModeTest, ReadsTheSwitches) {
  struct Case {
    std::vector<std::string> args;
    SelfTestMode mode;
    bool console;
  };
  const Case cases[] = {
      {{"tarnixleaf"}, SelfTestMode::Normal, false},
      {{"tarnixleaf", "--self-test"}, SelfTestMode::SelfTest, true},
      {{"tarnixleaf", "--self-test-launch-draft"}, SelfTestMode::LaunchDraft, true},
      {{"tarnixleaf", "--self-test-launch-draft", "--self-test"}, SelfTestMode::LaunchDraft, true},
      {{"tarnixleaf", "--self-test", "--self-test-launch-draft"}, SelfTestMode::LaunchDraft, true},
      {{"tarnixleaf", "--self-testing"}, SelfTestMode::Normal, true},
      {{"tarnixleaf", "--SELF-TEST"}, SelfTestMode::Normal, false},
      {{"tarnixleaf", "--self-test=1"}, SelfTestMode::Normal, true},
      {{"--self-test"}, SelfTestMode::Normal, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_self_test_mode(c.args), c.mode) << c.args.back();
    EXPECT_EQ(wants_console(c.args), c.console) << c.args.back();
  }
}

TEST(NavigationTest, OnlyTheAppOriginPasses) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"tarnixleaf://localhost/index.html", true},
      {"TARNIXLEAF://LocalHost/settings.html?x#y", true},
      {"tarnixleaf://localhost:8080/index.html", true},
      {"tarnixleaf://evil/index.html", false},
      {"tarnixleaf://localhost@evil/index.html", false},
      {"https://tarnixleaf.localhost/sensitive.html", false},
      {"http://tarnix-media.localhost/abc", false},
      {"tarnix-media://localhost/abc", false},
      {"https://example.org/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
      {"about:blank", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allow_app_origin_navigation(c.url), c.allowed) << c.url;
}
