/*
 * Checks how an AlpacaAdapter reports itself, turns key text into request headers, refuses calls
 * that lack a key pair, and reads symbols and times. A registered instance comes from create(),
 * and with_settings derives configured ones that share its price maps and rate limiter but hold
 * their own address. Tests that need replies run against AlpacaService, whose request log shows
 * what was sent; the others call the adapter or its free functions directly.
 */
#include <gtest/gtest.h>

#include "alpaca_service.hpp"
#include "qx/adapters/transport/address_rules.hpp"
#include "qx/model/refusals.hpp"

namespace qx::adapters {
namespace {

using test::AlpacaService;
using test::json_reply;

// with_settings hands back a more general pointer, so the result is cast down for the tests. The
// helper returns a value, which rules out ASSERT macros here, since those need a void function.
std::shared_ptr<const AlpacaAdapter> configured(const std::shared_ptr<const AlpacaAdapter>& from,
                                                std::optional<std::string_view> key,
                                                std::optional<std::string_view> endpoint = std::nullopt) {
  auto made = from->with_settings(key, endpoint);
  EXPECT_TRUE(made.has_value());
  return std::dynamic_pointer_cast<const AlpacaAdapter>(*made);
}

TEST(AlpacaAdapter, DescriptorFollowsTheKeyPair) {
  auto registered = AlpacaAdapter::create();
  ProviderDescriptor d = registered->descriptor();
  EXPECT_EQ(d.id, "us-alpaca");
  EXPECT_EQ(d.display_name, "Alpaca · Real-Time US WebSocket (IEX)");
  EXPECT_EQ(d.markets, std::vector<Market>{Market::US});
  EXPECT_EQ(d.preset_endpoint, "https://data.alpaca.markets");
  EXPECT_EQ(d.max_bars_per_request, 5000u);
  EXPECT_EQ(d.rate_capacity, 20.0);
  EXPECT_EQ(d.rate_per_second, 3.0);
  EXPECT_FALSE(d.supports_websocket);
  EXPECT_TRUE(d.requires_api_key);
  EXPECT_TRUE(d.supports_endpoint_config);
  EXPECT_EQ(registered->max_bars_per_request(Timeframe::M1), 5000u);
  EXPECT_TRUE(registered->supports_extended_hours());
  EXPECT_EQ(registered->upstream_key(), "us-alpaca");

  // The flag is the credential rule, not "some key text is set".
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {std::nullopt, false}, {"   ", false},         {"PKONLY", false},       {"PK:", false},
      {":SECRET", false},    {"PK:SECRET", true},    {" PK , SECRET ", true}, {"PK SECRET", true},
  };
  // Each row starts from the same keyless instance, so no row inherits the key of the one before.
  for (const auto& [key, ws] : cases)
    EXPECT_EQ(configured(registered, key)->descriptor().supports_websocket, ws) << key.value_or("(none)");
}

TEST(AlpacaAdapter, RequestsCarryTheKeyPairInItsTwoHeaders) {
  AlpacaService service;
  service.on([](const test::RecordedRequest&) { return json_reply(R"({"symbol":"AAPL","trade":{"p":187.5}})"); });
  // The text is split at its first colon and both halves are trimmed, so the later colons stay in
  // the secret.
  auto a = service.adapter("  PKCANARY01 : s3cr3t:with:colons  ");
  ASSERT_TRUE(test::block_on(a->probe_rest(RequestPriority::High)));
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("APCA-API-KEY-ID"), "PKCANARY01");
  EXPECT_EQ(requests[0].header("APCA-API-SECRET-KEY"), "s3cr3t:with:colons");
  EXPECT_FALSE(requests[0].header("Authorization"));
}

TEST(AlpacaAdapter, WithoutAKeyPairNothingIsSent) {
  AlpacaService service;
  // With a handler in place, a request sent by mistake would be recorded and then caught by the
  // last check.
  service.on([](const test::RecordedRequest&) { return json_reply("{}"); });
  const std::string expected =
      "invalid provider configuration: Enter Alpaca credentials as KEY_ID:SECRET_KEY in Data Sources.";
  for (std::optional<std::string> key : {std::optional<std::string>(), std::optional<std::string>("  "),
                                         std::optional<std::string>("PKONLY"), std::optional<std::string>("PK:")}) {
    auto a = service.adapter(key);
    // Symbol, timeframe and limit are all acceptable, so only the missing pair can cause the
    // refusal.
    HistoryRequest request{*SymbolId::parse("US:NASDAQ:AAPL"), Timeframe::M1, 100, std::nullopt, std::nullopt};
    auto bars = test::block_on(a->fetch_bar_page(request, RequestPriority::High));
    ASSERT_FALSE(bars);
    EXPECT_EQ(bars.error().message(), expected);
    auto quotes = test::block_on(a->fetch_quotes({*SymbolId::parse("US:NASDAQ:AAPL")}, RequestPriority::High));
    ASSERT_FALSE(quotes);
    EXPECT_EQ(quotes.error().message(), expected);
    auto rest = test::block_on(a->probe_rest(RequestPriority::High));
    ASSERT_FALSE(rest);
    EXPECT_EQ(rest.error().message(), expected);
    auto ws = test::block_on(a->probe_websocket());
    ASSERT_FALSE(ws);
    EXPECT_EQ(ws.error().message(), expected);
    // Search needs no key.
    auto found = test::block_on(a->search_symbols("aapl", std::nullopt, RequestPriority::High));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 1u);
  }
  // Checked once after all four keys, so it covers the five calls of each round, the successful
  // search included.
  EXPECT_TRUE(service.requests().empty());
}

// Minutes and longer pass, even a length such as 7 minutes that must be folded from smaller bars,
// while the two frames counted in seconds are refused.
TEST(AlpacaAdapter, ChecksTimeframes) {
  auto a = AlpacaAdapter::create();
  for (const Timeframe& tf : {Timeframe::M1, Timeframe::M3, Timeframe::H2, Timeframe::Mo1, Timeframe::D1,
                              Timeframe::custom(7, TimeUnit::Minute), Timeframe::custom(2, TimeUnit::Day)})
    EXPECT_TRUE(a->check_timeframe(tf)) << tf.code();
  for (const Timeframe& tf : {Timeframe::S1, Timeframe::custom(30, TimeUnit::Second)}) {
    auto r = a->check_timeframe(tf);
    ASSERT_FALSE(r) << tf.code();
    EXPECT_EQ(r.error(), MarketError::unsupported_timeframe("us-alpaca", tf));
  }
  EXPECT_EQ(a->check_timeframe(Timeframe::S1).error().message(), "provider 'us-alpaca' does not support timeframe 1s");
}

// Each instance is made from the one before: registered, first, second. A price set through first
// is read through second, and one set through second is read through registered, so sharing holds
// in both directions and across two derivations.
TEST(AlpacaAdapter, SettingsMakeANewInstanceSharingPricesAndLimiter) {
  auto registered = std::shared_ptr<const AlpacaAdapter>(AlpacaAdapter::create());
  auto first = configured(registered, "PK:S");
  auto second = configured(first, "PK2:S2", "https://alpaca.proxy.example.com/md");
  first->prev_close_by_code()->set("AAPL", 180);
  second->regular_price_by_code()->set("MSFT", 410);
  EXPECT_EQ(second->prev_close_by_code()->get("AAPL"), 180.0);
  EXPECT_EQ(registered->regular_price_by_code()->get("MSFT"), 410.0);
  EXPECT_EQ(first->rate_limiter(), second->rate_limiter());
  // Nothing of the receiver changes.
  EXPECT_FALSE(registered->rest_api().base_url());
  EXPECT_EQ(first->rest_api().base_url(), "https://data.alpaca.markets");
  EXPECT_EQ(second->rest_api().base_url(), "https://alpaca.proxy.example.com/md");
  // A blank endpoint gives the same address as no endpoint at all.
  EXPECT_EQ(configured(first, "PK:S", "   ")->rest_api().base_url(), "https://data.alpaca.markets");
  EXPECT_EQ(first->default_symbols().size(), 36u);

  // A plain http address makes the whole call fail instead of yielding an instance with a fallback
  // address.
  auto refused = first->with_settings("PK:S", "http://alpaca.example.com");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), MarketError::invalid_config(refusals::api_address_refused().text));
}

TEST(AlpacaAdapter, SearchesTheDefaultList) {
  auto a = AlpacaAdapter::create();
  // Keeps only the ids, in result order, because several checks depend on which hit comes first or
  // last.
  auto codes = [&](std::string_view q, std::optional<Market> m = std::nullopt) {
    std::vector<std::string> out;
    for (const SymbolInfo& s : search_alpaca_symbols(a->default_symbols(), q, m)) out.push_back(s.id.to_string());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(codes("").size(), 36u);
  EXPECT_EQ(codes("  ", Market::US).size(), 36u);
  // The text nv is only part of a listed code, so NVDA matches and NV is appended. The full code
  // nvda below yields its one listing and nothing made up.
  const V nv = codes("nv");
  ASSERT_FALSE(nv.empty());
  EXPECT_EQ(nv.front(), "US:NASDAQ:NVDA");
  EXPECT_EQ(nv.back(), "US:NASDAQ:NV");  // a made-up listing follows the matches
  EXPECT_EQ(codes("apple").front(), "US:NASDAQ:AAPL");  // by its name
  EXPECT_EQ(codes(" nvda "), V{"US:NASDAQ:NVDA"});
  // Unlisted text becomes a NASDAQ listing only if it looks like a ticker: xyz and brk.b do, while
  // the seven letters of abcdefg and the digit in ab1 do not.
  EXPECT_EQ(codes("xyz"), V{"US:NASDAQ:XYZ"});
  EXPECT_EQ(codes("brk.b"), V{"US:NASDAQ:BRK.B"});
  EXPECT_EQ(codes("abcdefg"), V{});
  EXPECT_EQ(codes("ab1"), V{});
  EXPECT_EQ(codes("aapl", Market::CN), V{});

  const auto xyz = search_alpaca_symbols(a->default_symbols(), "xyz", Market::US);
  ASSERT_EQ(xyz.size(), 1u);
  EXPECT_EQ(xyz[0].displayName, "XYZ (US Equity)");
  EXPECT_EQ(xyz[0].baseAsset, "XYZ");
  EXPECT_EQ(xyz[0].quoteAsset, "USD");

  // The directory is the whole list, through the interface.
  auto directory = test::block_on(a->load_symbol_directory(RequestPriority::High));
  ASSERT_TRUE(directory);
  EXPECT_EQ(directory->size(), 36u);
}

TEST(AlpacaAdapter, ReadsRfc3339Times) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> ms;
  };
  // Digits beyond milliseconds are cut, so .123456789 adds 123, and a short fraction is scaled, so
  // .5 adds 500. Offsets are taken out to reach UTC: 09:30 at -05:00 is 14:30. A text with no
  // zone, a bare point or trailing characters gives no value, and neither does a day or hour that
  // does not exist.
  const Case cases[] = {
      {"2024-01-02T14:30:00Z", test::alpaca_utc(2024, 1, 2, 14, 30)},
      {"2024-01-02T14:30:00.123456789Z", test::alpaca_utc(2024, 1, 2, 14, 30) + 123},
      {"2024-01-02T14:30:00.5Z", test::alpaca_utc(2024, 1, 2, 14, 30) + 500},
      {"2024-01-02T09:30:00-05:00", test::alpaca_utc(2024, 1, 2, 14, 30)},
      {"2024-01-02t22:30:00+08:00", test::alpaca_utc(2024, 1, 2, 14, 30)},
      {"1970-01-01T00:00:00Z", 0},
      {"2024-02-30T00:00:00Z", std::nullopt},
      {"2024-01-02T24:00:00Z", std::nullopt},
      {"2024-01-02T14:30:00", std::nullopt},
      {"2024-01-02T14:30:00.Z", std::nullopt},
      {"2024-01-02T14:30:00Zjunk", std::nullopt},
      {"2024-01-02", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339_ms(c.text), c.ms) << c.text;
  // Output has whole seconds and rounds down, not towards zero: 999 ms past 14:30:00 stays
  // 14:30:00, and -1 ms falls in the last second of 1969.
  EXPECT_EQ(format_rfc3339_utc(test::alpaca_utc(2024, 1, 2, 14, 30) + 999), "2024-01-02T14:30:00Z");
  EXPECT_EQ(format_rfc3339_utc(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(format_rfc3339_utc(test::alpaca_utc(9999, 12, 31, 23, 59, 59)), "9999-12-31T23:59:59Z");
  EXPECT_EQ(format_rfc3339_utc(test::alpaca_utc(0, 1, 1)), "0000-01-01T00:00:00Z");
  // Only years 0 to 9999 fit the four-digit form, so anything outside gives an empty result, the
  // int64 extremes included.
  EXPECT_FALSE(format_rfc3339_utc(test::alpaca_utc(10000, 1, 1)));
  EXPECT_FALSE(format_rfc3339_utc(test::alpaca_utc(-1, 12, 31)));
  EXPECT_FALSE(format_rfc3339_utc(std::numeric_limits<std::int64_t>::max()));
  EXPECT_FALSE(format_rfc3339_utc(std::numeric_limits<std::int64_t>::min()));
}

}  // namespace
}  // namespace qx::adapters
