// The security-details window on the in-memory framework: sessions, views,
// the spot check, copies, the blur rule, the pairing export and the QR codes.
#include <gtest/gtest.h>

#include <set>

#include "core/json/base64.hpp"
#include "core/pairing/pairing_qr.hpp"
#include "core/util/ascii_text.hpp"
#include "desktop/dialogs/dialog_commands.hpp"
#include "tests/unit/desktop/dialogs/dialogs_fixture.hpp"

namespace tarnix::desktop::testing {
namespace {

// Twelve different lowercase words, so a spot position picks out exactly one right answer and
// upper-casing a word gives a real case test.
const std::vector<std::string> kPhrase = {"abandon", "ability",  "able",   "about", "above",  "absent",
                                          "absorb",  "abstract", "absurd", "abuse", "access", "accident"};

std::vector<SecureString> phrase_words() {
  std::vector<SecureString> words;
  for (const auto& w : kPhrase) words.emplace_back(w);
  return words;
}

S3SyncConfig bucket() {
  S3SyncConfig c;
  c.endpoint = "http://127.0.0.1:9000";
  c.region = "auto";
  c.bucket = "notes";
  c.access_key_id = "AKIDEXAMPLE";
  return c;
}

// Dereferenced without a check, since the literal is a well-formed id.
json::VaultId vault_id() {
  return *json::VaultId::parse("6f1c2a9e-3b7d-4e21-9a55-0c8d7e6f5a41");
}

// Adds starters for the two displays used most. Each returns at once with a future that becomes
// ready when the display ends, so a test can act as the page in between.
class SensitiveTest : public DialogsTest {
 protected:
  std::future<bool> show_save() {
    return run<bool>([h = host] { return h->show_save_recovery(phrase_words(), "AB12-CD34"); });
  }
  // Without a key the host receives an empty optional, which lets a test ask for full mode when
  // there is nothing to back it.
  std::future<void> show_pairing(bool with_key, bool full) {
    std::optional<VaultKey> key;
    if (with_key) key = VaultKey::generate(random);
    return run<void>([h = host, key, full] {
      return h->show_pairing_qr(vault_id(), key, bucket(), SecureString("secret-key"), full);
    });
  }
  void wait_for_display() {
    // Both conditions are needed, because a window without a session, or a session without its
    // window, is not yet ready for the checks that follow.
    wait_until([&] { return app->has_window("sensitive") && sensitive->has_active_display(); });
  }
  // Reads the state as the page would get it. If there is no session the check fails and a null
  // value comes back, so the dereference is not reached.
  json::Value view() {
    auto text = sensitive_get_state(*sensitive);
    EXPECT_TRUE(text);
    return text ? *json::parse_value(*text) : json::Value();
  }
};

// Walks through the successful save: window, view, spot check, finish. The future gives true only
// because the page finishes with true after the check.
TEST_F(SensitiveTest, SaveDisplayOpensItsWindowAndAPassedCheckReturnsTrue) {
  open_main();
  auto result = show_save();
  wait_for_display();
  auto window = app->window("sensitive");
  EXPECT_EQ(window->title, "Save Your Recovery Phrase");
  EXPECT_EQ(window->config.document, "sensitive.html");
  EXPECT_EQ(std::pair(window->width, window->height), std::pair(490, 520));
  EXPECT_EQ(std::pair(window->min_width, window->min_height), std::pair(420, 380));
  EXPECT_TRUE(window->focused);

  json::Value v = view();
  EXPECT_EQ(*v.find("kind")->as_string(), "saveRecovery");
  EXPECT_EQ(v.find("words")->if_array()->size(), 12u);
  EXPECT_TRUE(v.find("qrDataUrl")->as_string()->starts_with("data:image/png;base64,"));
  auto p0 = *v.find("spotPositions")->if_array()->at(0).as_u64();
  auto p1 = *v.find("spotPositions")->if_array()->at(1).as_u64();
  // The positions are distinct and ascending, so the first typed word belongs to the earlier place
  // in the phrase.
  EXPECT_LT(p0, p1);

  auto check =
      sensitive_verify_spot_check(*sensitive, "  " + ascii_upper(kPhrase[p0]) + "\t", "\u00a0" + kPhrase[p1]);
  EXPECT_EQ(check, R"({"ok":true,"failedIndex":null})");
  sensitive_finish(*sensitive, true);
  sensitive_finish(*sensitive, true);  // a second finish is harmless
  EXPECT_TRUE(result.get());
  EXPECT_FALSE(app->has_window("sensitive"));
  // The focus goes back to main once the sensitive window is gone.
  EXPECT_TRUE(app->window("main")->focused);
}

// Runs the cases against one open display, which works because a check, passed or failed, does not
// end it.
TEST_F(SensitiveTest, SpotCheckCases) {
  open_main();
  auto result = show_save();
  wait_for_display();
  json::Value v = view();
  auto p0 = *v.find("spotPositions")->if_array()->at(0).as_u64();
  auto p1 = *v.find("spotPositions")->if_array()->at(1).as_u64();
  const std::string right0 = kPhrase[p0], right1 = kPhrase[p1];
  struct Case {
    std::string w1, w2, expected;
  };
  // The failedIndex value is 0 or 1, for the first wrong word among the two typed and not its
  // place in the phrase; with both wrong it is 0. An ideographic space is trimmed too, while an
  // extra letter makes the word wrong.
  const Case cases[] = {
      {right0, right1, R"({"ok":true,"failedIndex":null})"},
      {"Wrong", right1, R"({"ok":false,"failedIndex":0})"},
      {"wrong", "wrong", R"({"ok":false,"failedIndex":0})"},
      {right0, "wrong", R"({"ok":false,"failedIndex":1})"},
      {" " + right0 + " \t", "\u3000" + right1 + "\u00a0", R"({"ok":true,"failedIndex":null})"},
      {ascii_upper(right0), right1, R"({"ok":true,"failedIndex":null})"},
      {right0 + "x", right1, R"({"ok":false,"failedIndex":0})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sensitive_verify_spot_check(*sensitive, c.w1, c.w2), c.expected) << c.w1;
  host->cancel_sensitive_display();
  EXPECT_FALSE(result.get());
  // With the session gone even the right words fail, reported at index 0 and not as an error.
  EXPECT_EQ(sensitive_verify_spot_check(*sensitive, right0, right1), R"({"ok":false,"failedIndex":0})");
}

// Only one sensitive display is active at a time: opening the reveal completes the waiting save
// with false.
TEST_F(SensitiveTest, ANewDisplayEndsTheWaitingOne) {
  open_main();
  auto save = show_save();
  wait_for_display();
  auto reveal =
      run<void>([h = host] { return h->show_reveal_recovery(phrase_words(), std::nullopt, "AB12"); });
  EXPECT_FALSE(save.get());
  // Waits for the title, because wait_for_display could be satisfied by the save's own window
  // before the reveal has replaced it.
  wait_until([&] {
    return app->has_window("sensitive") && app->window("sensitive")->title == "Current Recovery Key";
  });
  // The save's spot check does not carry over; the reveal that took its place answers with a
  // failure.
  EXPECT_EQ(sensitive_verify_spot_check(*sensitive, "abandon", "ability"), R"({"ok":false,"failedIndex":0})");
  host->cancel_sensitive_display();
  reveal.get();
  EXPECT_FALSE(app->has_window("sensitive"));
}

// A reveal can show a legacy code in place of words. The view then has null words, and a copy
// takes the code itself.
TEST_F(SensitiveTest, LegacyCodeRevealCopiesTheCode) {
  open_main();
  auto reveal = run<void>(
      [h = host] { return h->show_reveal_recovery(std::nullopt, SecureString("LEGACY-CODE-1234"), "AB12"); });
  wait_for_display();
  json::Value v = view();
  EXPECT_TRUE(v.find("words")->is_null());
  EXPECT_EQ(*v.find("legacyCode")->as_string(), "LEGACY-CODE-1234");
  EXPECT_EQ(*v.find("autoHideSeconds")->as_u64(), 60u);
  auto copied = sensitive_copy_secret(*sensitive, *clipboard);
  ASSERT_TRUE(copied);
  // The reply is a JSON string, so the quotes belong to it. The 60 seconds it mentions match the
  // delay passed to the clipboard.
  EXPECT_EQ(*copied, "\"Copied to clipboard — clears automatically in 60s.\"");
  ASSERT_EQ(clipboard->copies.size(), 1u);
  EXPECT_EQ(clipboard->copies[0].first, "LEGACY-CODE-1234");
  EXPECT_EQ(clipboard->copies[0].second, std::chrono::seconds(60));
  // A failed copy must reach the page with the platform's reason attached, and must leave the
  // display open so the user can still read the code.
  clipboard->fail = true;
  EXPECT_EQ(sensitive_copy_secret(*sensitive, *clipboard).error(), "Could not copy to clipboard: no display");
  EXPECT_TRUE(sensitive->has_active_display());
  host->cancel_sensitive_display();
  reveal.get();
  EXPECT_EQ(sensitive_copy_secret(*sensitive, *clipboard).error(), "No active sensitive display.");
  EXPECT_EQ(sensitive_get_state(*sensitive).error(), "No active sensitive session.");
}

// Covers a pairing display that has no vault key, from the mode toggle through the PNG export to
// calls that come after it has ended.
TEST_F(SensitiveTest, PairingModesExportAndPin) {
  open_main();
  auto shown = show_pairing(false, true);
  wait_for_display();
  EXPECT_EQ(app->window("sensitive")->title, "Pair Another Device");
  json::Value v = view();
  EXPECT_FALSE(*v.find("isFullMode")->as_bool());  // no key: never full
  // Toggling cannot reach full mode either, as there is no key to put in the code.
  EXPECT_FALSE(*json::parse_value(*sensitive_toggle_pairing_mode(*sensitive))->find("isFullMode")->as_bool());
  EXPECT_TRUE(v.find("formattedPin")->is_null());
  EXPECT_TRUE(v.find("errorMessage")->is_null());
  // There is no PIN to copy until an export has made one, so this copy is refused with a hint.
  EXPECT_EQ(sensitive_copy_secret(*sensitive, *clipboard).error(),
            "Export a PIN-protected PNG first to copy its PIN.");

  auto exported = sensitive->build_pairing_png_export();
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->pin.view().size(), 6u);
  // Copied here because the PIN is moved into the display state a few lines below, while later
  // checks still need its text.
  std::string pin(exported->pin.view());
  auto decoded = decode_pairing_qr_image(exported->png);
  // Both layers must hold a value: the decoding itself, and the text found in the image.
  ASSERT_TRUE(decoded && *decoded);
  auto after = sensitive->set_exported_pairing_pin(std::move(exported->pin));
  ASSERT_TRUE(after);
  std::string text;
  write_sensitive_display_json(after, text);
  // The view groups the six digits in threes, so 123456 would show as 123 456.
  EXPECT_NE(text.find(pin.substr(0, 3) + " " + pin.substr(3)), std::string::npos);
  EXPECT_EQ(*sensitive_copy_secret(*sensitive, *clipboard),
            "\"Copied pairing PIN (auto-clears from clipboard in 60s).\"");
  // The clipboard gets the PIN without the space shown on screen.
  EXPECT_EQ(clipboard->copies.back().first, pin);
  host->cancel_sensitive_display();
  shown.get();
  // An export can finish after its window has closed. Its PIN is then dropped and the result is
  // empty, so nothing is attached to a display that no longer exists.
  EXPECT_FALSE(sensitive->set_exported_pairing_pin(SecureString("123456")));
  EXPECT_EQ(sensitive->build_pairing_png_export().error(), "No active pairing window.");
  EXPECT_EQ(sensitive_toggle_pairing_mode(*sensitive).error(), "No active pairing QR session.");
}

// Losing focus hides a reveal and a full pairing display, but not a save, where the user needs
// time to write the words down, nor a sync-only pairing.
TEST_F(SensitiveTest, BlurRulePerKindAndDuringAnExport) {
  open_main();
  struct Case {
    const char* name;
    std::function<std::future<void>()> show;
    bool hides;
  };
  const Case cases[] = {
      {"save",
       [&] {
         // The wrapper awaits the save and drops its bool, so that all cases share the type future
         // of void.
         return run<void>([h = host]() -> boost::asio::awaitable<void> {
           co_await h->show_save_recovery(phrase_words(), "F");
         });
       },
       false},
      {"reveal",
       [&] {
         return run<void>([h = host] { return h->show_reveal_recovery(phrase_words(), std::nullopt, "F"); });
       },
       true},
      {"pairing sync", [&] { return show_pairing(true, false); }, false},
      {"pairing full", [&] { return show_pairing(true, true); }, true},
  };
  for (const Case& c : cases) {
    auto shown = c.show();
    wait_for_display();
    EXPECT_EQ(sensitive->should_hide_sensitive_on_blur(), c.hides) << c.name;
    framework::WindowEvent blur;
    blur.label = "sensitive";
    blur.kind = framework::WindowEvent::Kind::Focused;
    blur.focused = false;
    // Checks the action as well as the rule: the event handler must end the display in exactly the
    // cases where the rule says so.
    on_sensitive_window_event(*sensitive, blur);
    EXPECT_EQ(!sensitive->has_active_display(), c.hides) << c.name;
    // Displays that survive the blur must be ended here, or the get below would wait forever. For
    // those already hidden there is nothing left to cancel.
    host->cancel_sensitive_display();
    shown.get();
  }
  // While the export's save dialog is open a full pairing display stays.
  auto shown = show_pairing(true, true);
  wait_for_display();
  auto exported = sensitive->build_pairing_png_export();
  ASSERT_TRUE(exported);
  // The export shares this flag with the display state, so setting it changes the blur rule at
  // once and clearing it brings the rule back.
  exported->blur_suspended->store(true);
  EXPECT_FALSE(sensitive->should_hide_sensitive_on_blur());
  exported->blur_suspended->store(false);
  EXPECT_TRUE(sensitive->should_hide_sensitive_on_blur());
  host->cancel_sensitive_display();
  shown.get();
}

TEST_F(SensitiveTest, ClosingTheWindowEndsTheDisplayAsNotVerified) {
  open_main();
  auto result = show_save();
  wait_for_display();
  // The window is closed through the fake app, and the Destroyed event is then passed to the
  // handler by hand, so the result does not depend on the fake delivering it.
  app->window_do("sensitive", framework::WindowOp::Close);
  framework::WindowEvent closed;
  closed.label = "sensitive";
  closed.kind = framework::WindowEvent::Kind::Destroyed;
  on_sensitive_window_event(*sensitive, closed);
  // Closing the window counts as a save that was not verified, and the waiting caller is released.
  EXPECT_FALSE(result.get());
}

// Checks the rules on many system draws, then the spread and the edge cases. Since a is below b
// and b is below 12, both indexes fit the phrase.
TEST(SpotPositions, DistinctInRangeAscending) {
  SystemRandom random;
  for (int i = 0; i < 2000; ++i) {
    auto [a, b] = pick_spot_positions(12, random);
    EXPECT_LT(a, b);
    EXPECT_LT(b, 12u);
  }
  CountingRandom counting;
  std::set<std::pair<std::size_t, std::size_t>> seen;
  for (int i = 0; i < 200; ++i) {
    auto p = pick_spot_positions(24, counting);
    EXPECT_LT(p[0], p[1]);
    seen.emplace(p[0], p[1]);
  }
  // Guards against a picker that keeps the order and range but returns nearly the same pair each
  // time. The counting source makes the number of pairs repeatable.
  EXPECT_GT(seen.size(), 10u);
  // Two words leave only one possible pair. With one word or none there is no distinct pair, and
  // the result is 0 and 0, so the ascending rule holds only from two words up.
  EXPECT_EQ(pick_spot_positions(2, random), (std::array<std::size_t, 2>{0, 1}));
  EXPECT_EQ(pick_spot_positions(1, random), (std::array<std::size_t, 2>{0, 0}));
  EXPECT_EQ(pick_spot_positions(0, random), (std::array<std::size_t, 2>{0, 0}));
}

// Round trip: the text becomes a PNG in a data URL, and the pairing decoder must read the same
// text back at each scale listed.
TEST(QrDataUrl, DecodesBackAtEveryScale) {
  const std::string text =
      "abandon ability able about above absent absorb abstract absurd abuse access accident";
  for (std::uint32_t scale : {5u, 6u, 8u}) {
    auto url = make_qr_data_url(text, scale);
    ASSERT_TRUE(url) << scale;
    std::string_view v = url->view();
    ASSERT_TRUE(v.starts_with("data:image/png;base64,"));
    // The prefix data:image/png;base64, is 22 characters long, so what remains is the base64 text
    // alone, as the strict decoder requires.
    auto png = json::decode_base64_strict(v.substr(22));
    ASSERT_TRUE(png);
    auto decoded = decode_pairing_qr_image(*png);
    ASSERT_TRUE(decoded && *decoded) << scale;
    EXPECT_EQ(**decoded, text) << scale;
  }
}

}  // namespace
}  // namespace tarnix::desktop::testing
