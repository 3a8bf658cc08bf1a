#include "core/url/url_reader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnix::url {
namespace {

// Expected serialisations follow the WHATWG URL rules.
TEST(ParseAbsoluteUrlTest, SerialisesLikeTheUrlStandard) {
  struct Case {
    std::string text;
    std::optional<std::string> href;  // none: not a URL
  };
  const std::vector<Case> cases = {
      // Hosts: IDNA to ASCII, percent-decoding, upper case folded.
      {"https://b\xC3\xBC"
       "cher.example/",
       "https://xn--bcher-kva.example/"},
      {"https://EX%41MPLE.org", "https://example.org/"},
      {"https://\xEF\xBC\xA1.example/", "https://a.example/"},  // full-width A
      {"https://a%00b/", std::nullopt},
      {"https://a b/", std::nullopt},
      {"https://xn--/", std::nullopt},
      // IPv4 in its number forms.
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0177.0.0.01/", "http://127.0.0.1/"},
      {"http://127.0.0.1./", "http://127.0.0.1/"},
      {"http://999.1.1.1/", std::nullopt},
      {"http://1.2.3.4.5/", std::nullopt},
      {"http://4294967296/", std::nullopt},
      {"http://example.0x/", std::nullopt},
      // IPv6, compressed on output.
      {"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"http://[::ffff:192.0.2.1]/", "http://[::ffff:c000:201]/"},
      {"http://[1:2:3:4:5:6:7:8:9]/", std::nullopt},
      {"http://[::1/", std::nullopt},
      {"http://[g::1]/", std::nullopt},
      // Ports.
      {"wss://relay.example:443/x", "wss://relay.example/x"},
      {"ws://localhost:08080", "ws://localhost:8080/"},
      {"ws://localhost:65536/", std::nullopt},
      {"ws://localhost:8x/", std::nullopt},
      // Dot segments.
      {"https://example.org/a/./b/../c", "https://example.org/a/c"},
      {"https://example.org/a/%2e%2E/b/.", "https://example.org/b/"},
      {"https://example.org/../../x", "https://example.org/x"},
      {"https://example.org/a/..", "https://example.org/"},
      {"foo://host/a/../b", "foo://host/b"},
      {"mailto:../a", "mailto:../a"},
      // A hostless path whose dot segments leave it starting "//" keeps a "/."
      // in front, or it would read back as a host.
      {"mailto:/x/..//evil.example/p", "mailto:/.//evil.example/p"},
      {"web+a:/.//h/p", "web+a:/.//h/p"},
      // Opaque hosts of other schemes keep their case.
      {"foo://Host/x", "foo://Host/x"},
      {"tel://a b/", std::nullopt},
      // File URLs.
      {"file://localhost/etc/x", "file:///etc/x"},
      {"file:///etc/x", "file:///etc/x"},
      // User information.
      {"https://user:pw@example.org/", "https://user:pw@example.org/"},
      {"https://user@/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_absolute_url(c.text);
    if (!c.href) {
      EXPECT_FALSE(parsed) << parsed->href();
      continue;
    }
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->href(), *c.href);
    // A serialisation reads back as itself.
    auto again = parse_absolute_url(parsed->href());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->href(), *c.href);
  }
}

}  // namespace
}  // namespace tarnix::url
