/*
 * Checks how a relay choice moves between the text a user types, the stored value and the URL in
 * use. Validation normalises a URL or refuses it, parsing sorts a stored value into default, off,
 * custom or invalid, resolving turns it into a URL or none, and encoding goes from the settings
 * form back to the stored value. The tests pass their own endpoints, except the last, which looks
 * at those of the build.
 */
#include "core/relay/relay_setting.hpp"

#include <gtest/gtest.h>

namespace tarnix {
namespace {

// Both addresses count as the built-in choice when parsed, but the first is the one that a default
// setting resolves to.
const RelayEndpoints kEndpoints{"wss://relay.tarnix.test", "wss://notify.tarnix.test"};
const RelayEndpoints kNone{};

TEST(RelayUrl, ValidationTable) {
  struct Row {
    std::string_view text;
    // nullopt means that the text is refused.
    std::optional<std::string_view> url;
  };
  const Row rows[] = {
      {"wss://relay.example.test", "wss://relay.example.test/"},
      {"  wss://relay.example.test/// ", "wss://relay.example.test/"},
      {"WSS://Relay.Example.TEST:8443/path/", "wss://relay.example.test:8443/path"},
      {"wss://relay.example.test:443", "wss://relay.example.test/"},
      {"ws://localhost", "ws://localhost/"},
      {"ws://localhost:9000", "ws://localhost:9000/"},
      {"ws://LOCALHOST:9000/r", "ws://localhost:9000/r"},
      {"ws://127.0.0.1:9000", "ws://127.0.0.1:9000/"},
      {"ws://relay.example.test", std::nullopt},
      {"ws://10.0.0.1", std::nullopt},
      {"https://relay.example.test", std::nullopt},
      {"http://localhost", std::nullopt},
      {"wss://user@relay.example.test", std::nullopt},
      {"wss://user:pw@relay.example.test", std::nullopt},
      {"wss://:pw@relay.example.test", std::nullopt},
      {"wss://relay.example.test/?", std::nullopt},
      {"wss://relay.example.test/?a=1", std::nullopt},
      {"wss://relay.example.test/#", std::nullopt},
      {"wss://relay.example.test/#x", std::nullopt},
      {"wss://relay.example .test", std::nullopt},
      {"wss://relay.example.test/a\u00a0b", std::nullopt},
      {"///", std::nullopt},
      {"   ", std::nullopt},
      {"wss://", std::nullopt},
      {"wss://relay.example.test:99999", std::nullopt},
      {"relay.example.test", std::nullopt},
      {"wss://relay.example.test:x1:2", std::nullopt},  // a port running into the path
      {"wss://relay.example.test:/", "wss://relay.example.test/"},
  };
  for (const Row& row : rows) {
    const auto url = validate_relay_url(row.text);
    EXPECT_EQ(url, row.url) << row.text;
  }
}

TEST(RelaySetting, ParseTable) {
  struct Row {
    std::optional<std::string_view> stored;
    RelaySettingKind kind;
    std::string_view url;
  };
  // Comparison with the endpoints happens after normalising, so case and extra slashes still give
  // Default, while the added path /other makes the same host Custom. A word close to off, such as
  // offf, is Invalid and not taken as off.
  const Row rows[] = {
      {std::nullopt, RelaySettingKind::Default, ""},
      {"   ", RelaySettingKind::Default, ""},
      {"off", RelaySettingKind::Off, ""},
      {"  OFF ", RelaySettingKind::Off, ""},
      {"offf", RelaySettingKind::Invalid, ""},
      {"wss://relay.tarnix.test", RelaySettingKind::Default, ""},
      {"WSS://RELAY.TARNIX.TEST/", RelaySettingKind::Default, ""},
      {"wss://notify.tarnix.test//", RelaySettingKind::Default, ""},
      {"wss://relay.tarnix.test/other", RelaySettingKind::Custom, "wss://relay.tarnix.test/other"},
      {"wss://mine.example.test/", RelaySettingKind::Custom, "wss://mine.example.test/"},
      {"ws://example.test", RelaySettingKind::Invalid, ""},
  };
  for (const Row& row : rows) {
    const RelaySetting setting = parse_relay_setting(row.stored, kEndpoints);
    EXPECT_EQ(setting.kind, row.kind) << row.stored.value_or("<none>");
    // The URL is filled in for Custom alone and is empty for the other kinds.
    EXPECT_EQ(setting.url, row.url) << row.stored.value_or("<none>");
  }
}

TEST(RelaySetting, Resolve) {
  EXPECT_EQ(resolve_relay_url(std::nullopt, kEndpoints), "wss://relay.tarnix.test/");
  // The second endpoint is read as the default choice, so the result is the first endpoint and not
  // the address that was stored.
  EXPECT_EQ(resolve_relay_url("wss://NOTIFY.tarnix.test/", kEndpoints), "wss://relay.tarnix.test/");
  EXPECT_EQ(resolve_relay_url("ws://localhost:7000", kEndpoints), "ws://localhost:7000/");
  EXPECT_EQ(resolve_relay_url("off", kEndpoints), std::nullopt);
  // An invalid setting gives no URL, just as off does; it does not fall back to the default relay.
  EXPECT_EQ(resolve_relay_url("ftp://x", kEndpoints), std::nullopt);
  // A build without endpoints: the built-in choice means no relay until the user names one.
  EXPECT_EQ(resolve_relay_url(std::nullopt, kNone), std::nullopt);
  // A URL is needed when the choice is the default and there is no endpoint to serve it. Off and a
  // custom URL are complete answers by themselves.
  EXPECT_TRUE(relay_url_needed(std::nullopt, kNone));
  EXPECT_FALSE(relay_url_needed(std::nullopt, kEndpoints));
  EXPECT_FALSE(relay_url_needed("off", kNone));
  EXPECT_FALSE(relay_url_needed("wss://mine.example.test", kNone));
  // Without endpoints there is nothing to match, so the address that was Default above is now
  // Custom.
  EXPECT_EQ(parse_relay_setting("wss://relay.tarnix.test", kNone).kind, RelaySettingKind::Custom);
}

TEST(RelaySetting, EncodeTable) {
  struct Row {
    bool on;
    std::string_view field;
    // nullopt means that nothing is stored, which parses as the default choice.
    std::optional<std::string_view> stored;
    bool error = false;
  };
  // With the relay off the field is not validated, so garbage still encodes as off. The stored
  // form has no trailing slash, even for a bare host, unlike the form validation returns. Text
  // equal to either endpoint stores nothing, so such a user stays on the default choice.
  const Row rows[] = {
      {false, "wss://mine.example.test", "off"},
      {false, "garbage", "off"},
      {true, "  ", std::nullopt},
      {true, "WSS://Mine.Example.Test/", "wss://mine.example.test"},
      {true, "wss://mine.example.test/a/b/", "wss://mine.example.test/a/b"},
      {true, "wss://relay.tarnix.test/", std::nullopt},
      {true, "WSS://NOTIFY.TARNIX.TEST", std::nullopt},
      {true, "ws://example.test", std::nullopt, true},
      {true, "wss://mine.example.test?x", std::nullopt, true},
  };
  for (const Row& row : rows) {
    auto stored = encode_relay_setting(row.on, row.field, kEndpoints);
    if (row.error) {
      // Stops here on a value, because reading error() from a result that holds one is undefined.
      ASSERT_FALSE(stored.has_value()) << row.field;
      EXPECT_EQ(stored.error().kind, CoreErrorKind::InvalidRelayUrl);
      EXPECT_EQ(core_error_text(stored.error()),
                "Enter a relay URL starting with wss://, or leave it blank to use the default relay.");
    } else {
      ASSERT_TRUE(stored.has_value()) << row.field;
      EXPECT_EQ(*stored, row.stored) << row.field;
      // What is stored reads back as the same choice.
      if (*stored && **stored != "off") {
        EXPECT_EQ(parse_relay_setting(**stored, kEndpoints).kind, RelaySettingKind::Custom);
      }
    }
  }
}

TEST(RelaySetting, BuildDefaultsAreEmpty) {
  // No public relay is operated: unless the build names one, there is none.
  const RelayEndpoints built_in = built_in_relay_endpoints();
  // The condition lets the test pass in a build that does name an endpoint.
  if (!built_in.default_endpoint) {
    EXPECT_TRUE(relay_url_needed(std::nullopt));
  }
}

}  // namespace
}  // namespace tarnix
