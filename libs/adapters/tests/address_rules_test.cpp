#include "qx/adapters/transport/address_rules.hpp"

#include <gtest/gtest.h>

#include "qx/adapters/transport/proxy.hpp"
#include "qx/adapters/transport/url.hpp"
#include "qx/model/refusals.hpp"

namespace qx::adapters {
namespace {

constexpr const char* kScheme =
    "Use an http:// or https:// proxy URL (e.g. http://127.0.0.1:7890 for Clash/Surge/v2rayN HTTP port).";
constexpr const char* kParse = "Enter a valid HTTP proxy URL such as http://127.0.0.1:7890";
constexpr const char* kHost = "Proxy URL must include a host without query or fragment (e.g. http://127.0.0.1:7890).";
constexpr const char* kLoopback = "Localhost Bridge only permits loopback hosts (127.0.0.1 / localhost / ::1), rejected '";

TEST(Url, NormalisesHostsPortsAndPaths) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"HTTP://LocalHost:80", "http://localhost/"},
      {"https://Example.COM:443/a/", "https://example.com/a/"},
      {"http://127.1:8080", "http://127.0.0.1:8080/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://[0:0:0:0:0:0:0:1]:9/", "http://[::1]:9/"},
      {"http://[::FFFF:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
      {"http://[2001:db8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"wss://h:443/x?y#z", "wss://h/x?y#z"},
      {"http://u:p%40ss@h:1/", "http://u:p%40ss@h:1/"},
      {"http://h/?", "http://h/?"},
  };
  for (const auto& c : cases) {
    auto u = parse_url(c.in);
    ASSERT_TRUE(u) << c.in << ": " << u.error().message();
    EXPECT_EQ(u->serialize(), c.out) << c.in;
  }
  for (const char* bad : {"127.0.0.1:7890", "http://256.0.0.1/", "http://h:70000/", "http://1.2.3.4.5/", "", "//h/"})
    EXPECT_FALSE(parse_url(bad)) << bad;
  EXPECT_EQ(parse_url("localhost:7890")->scheme, "localhost");
}

TEST(Url, RefusesWithTheKindAndTextOfThePartThatFailed) {
  using Kind = UrlError::Kind;
  struct Case {
    const char* in;
    Kind kind;
    const char* error;
  };
  const Case cases[] = {
      {"", Kind::Relative, "relative URL without a base"},
      {"127.0.0.1:7890", Kind::Relative, "relative URL without a base"},
      {"a b://h/", Kind::Relative, "relative URL without a base"},
      {"http://h h/", Kind::Syntax, "invalid URL syntax"},
      {"http:foo", Kind::EmptyHost, "empty host"},
      {"http://:80/", Kind::EmptyHost, "empty host"},
      {"http://[v1.x]/", Kind::Ipv6, "invalid IPv6 address"},
      {"http://256.0.0.1/", Kind::Ipv4, "invalid IPv4 address"},
      {"http://1.2.3.4.5/", Kind::Ipv4, "invalid IPv4 address"},
      {"http://u:p@h:70000/", Kind::Port, "invalid port number"},
      {"http://[::1]:70000/", Kind::Port, "invalid port number"},
  };
  for (const auto& c : cases) {
    auto u = parse_url(c.in);
    ASSERT_FALSE(u) << c.in;
    EXPECT_EQ(u.error().kind, c.kind) << c.in;
    EXPECT_EQ(u.error().message(), c.error) << c.in;
  }
}

TEST(Proxy, NormalisesOrRefusesWithExactTexts) {
  struct Case {
    std::optional<std::string_view> in;
    std::optional<std::string> out;  // when accepted
    const char* error;               // when refused
  };
  const Case cases[] = {
      {" http://127.0.0.1:7890/ ", "http://127.0.0.1:7890", nullptr},
      {"HTTP://LocalHost:7890", "http://localhost:7890", nullptr},
      {"https://proxy.example:443", "https://proxy.example", nullptr},
      {"http://user:pa%20ss@127.0.0.1:7890", "http://user:pa%20ss@127.0.0.1:7890", nullptr},
      {"\xE3\x80\x80http://h:1\t", "http://h:1", nullptr},  // ideographic space and tab trimmed
      {std::nullopt, std::nullopt, nullptr},
      {"", std::nullopt, nullptr},
      {"   ", std::nullopt, nullptr},
      {"socks5://127.0.0.1:1080", {}, kScheme},
      {"localhost:7890", {}, kScheme},
      {"127.0.0.1:7890", {}, kParse},
      {"http://127.0.0.1:7890/?a=1", {}, kHost},
      {"http://127.0.0.1:7890/?", {}, kHost},
      {"http://127.0.0.1:7890/#x", {}, kHost},
  };
  for (const auto& c : cases) {
    auto r = normalize_proxy_url(c.in);
    if (c.error) {
      ASSERT_FALSE(r) << c.in.value_or("(none)");
      EXPECT_EQ(r.error(), MarketError::invalid_config(c.error));
    } else {
      ASSERT_TRUE(r) << c.in.value_or("(none)");
      EXPECT_EQ(*r, c.out) << c.in.value_or("(none)");
    }
  }
}

TEST(Proxy, EverySuccessfulSetAdvancesTheGeneration) {
  const auto g0 = proxy_generation();
  EXPECT_EQ(*set_proxy_url("http://127.0.0.1:7890/"), "http://127.0.0.1:7890");
  EXPECT_EQ(*set_proxy_url("http://127.0.0.1:7890"), "http://127.0.0.1:7890");
  EXPECT_EQ(proxy_generation(), g0 + 2);
  EXPECT_EQ(current_proxy_url(), "http://127.0.0.1:7890");
  EXPECT_FALSE(set_proxy_url("ftp://x"));  // refused: nothing changes
  EXPECT_EQ(proxy_generation(), g0 + 2);
  EXPECT_EQ(current_proxy_url(), "http://127.0.0.1:7890");
  EXPECT_EQ(*set_proxy_url(" "), std::nullopt);
  EXPECT_EQ(proxy_generation(), g0 + 3);
  EXPECT_EQ(current_proxy_url(), std::nullopt);
}

TEST(Proxy, ExemptsOnlyTheThreeLoopbackNames) {
  for (const char* h : {"localhost", "LOCALHOST", "127.0.0.1", "::1", "[::1]"}) EXPECT_TRUE(is_proxy_exempt_host(h)) << h;
  for (const char* h : {"127.0.0.2", "localhost.", "0.0.0.0", "example.com"}) EXPECT_FALSE(is_proxy_exempt_host(h)) << h;
}

TEST(Proxy, Base64EncodesAndDecodesLeniently) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("a"), "YQ==");
  EXPECT_EQ(base64_encode("ab"), "YWI=");
  EXPECT_EQ(base64_encode("user:pass"), "dXNlcjpwYXNz");
  for (const char* t : {"YWJj", "YW Jj", "YWJj==", "YW=Jj", "Y\r\nWJj"}) EXPECT_EQ(decode_base64_lenient(t), "abc") << t;
  EXPECT_EQ(decode_base64_lenient("YWJ"), "ab");
  EXPECT_EQ(decode_base64_lenient("Y"), "");
  EXPECT_EQ(decode_base64_lenient("-_8"), decode_base64_lenient("+/8"));
  EXPECT_EQ(decode_base64_lenient("YWJj!"), std::nullopt);
  EXPECT_EQ(decode_base64_lenient("YW\xC3\xA9"), std::nullopt);
}

TEST(Proxy, RedactsCredentialsFromAddresses) {
  EXPECT_EQ(redact_url_credentials("http://u:secret@h:1/x"), "http://***@h:1/x");
  EXPECT_EQ(redact_url_credentials("http://h:1/x@y"), "http://h:1/x@y");
}

TEST(AddressRules, ApiBaseAddresses) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  };
  const Case cases[] = {
      {"  https://127.0.0.1:8443/api/  ", "https://127.0.0.1:8443/api"},
      {"HTTPS://127.0.0.1:443/api/", "https://127.0.0.1/api"},
      {"https://api.example.com", "https://api.example.com"},
      {"http://localhost:9000", "http://localhost:9000"},
      {"http://127.0.0.5:1/", "http://127.0.0.5:1"},
      {"http://[::1]:8787", "http://[::1]:8787"},
      {"http://10.0.0.2", nullptr},
      {"https://user@h.example", nullptr},
      {"https://:pw@h.example", nullptr},
      {"https://h.example/?", nullptr},
      {"https://h.example/?a=b", nullptr},
      {"https://h.example/#f", nullptr},
      {"ftp://127.0.0.1", nullptr},
      {"   ", nullptr},
  };
  for (const auto& c : cases) {
    auto r = validate_api_base_url(c.in);
    if (c.out) {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, c.out);
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message(), "invalid provider configuration: " + refusals::api_address_refused().text);
    }
  }
}

TEST(AddressRules, BridgeAddresses) {
  struct Case {
    const char* in;
    std::string expect;  // the accepted text, or the refusal's carried text
    bool ok;
  };
  const Case cases[] = {
      {"  http://127.0.0.1:8787///  ", "http://127.0.0.1:8787", true},
      {"HTTP://LOCALHOST:8787", "HTTP://LOCALHOST:8787", true},
      {"http://127.1.2.3", "http://127.1.2.3", true},
      {"http://[::1]:1/base/", "http://[::1]:1/base", true},
      {"http://[::2]", std::string(kLoopback) + "[::2]'", false},
      {"http://0.0.0.0", std::string(kLoopback) + "0.0.0.0'", false},
      {"http://192.168.1.5", std::string(kLoopback) + "192.168.1.5'", false},
      {"http://[::ffff:127.0.0.1]", std::string(kLoopback) + "[::ffff:7f00:1]'", false},
      {"http://u:p@127.0.0.1", "bridge URL must not embed credentials", false},
      {"http://u:p@10.0.0.1", "bridge URL must not embed credentials", false},
      {"ftp://127.0.0.1", "bridge URL must use http or https, got 'ftp'", false},
      {"localhost:8787", "bridge URL must use http or https, got 'localhost'", false},
      {"127.0.0.1:8787", "invalid bridge URL '127.0.0.1:8787': relative URL without a base", false},
      {"http://127.0.0.1:8787/?x=1", "bridge URL must not include a query or fragment", false},
      {"http://127.0.0.1:8787#frag", "bridge URL must not include a query or fragment", false},
  };
  for (const auto& c : cases) {
    auto r = validate_bridge_url(c.in);
    if (c.ok) {
      ASSERT_TRUE(r) << c.in << ": " << r.error().message();
      EXPECT_EQ(*r, c.expect);
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error(), MarketError::invalid_config(c.expect)) << c.in;
    }
  }
}

}  // namespace
}  // namespace qx::adapters
