/*
 * Checks how the registered CN adapter differs from the instances built from it.
 * EastmoneyCnAdapter::create gives one without an address, with_settings derives one that can send
 * requests, and adjusted_variant derives a price-adjusted one from that. Tests that need replies
 * use EastmoneyService, whose handler supplies each body, whose clock is set by hand and whose
 * recorded targets are inspected afterwards. The remaining tests read settings, or end before a
 * request would go out.
 */
#include <gtest/gtest.h>

#include "eastmoney_cn_service.hpp"
#include "qx/adapters/transport/address_rules.hpp"
#include "qx/model/refusals.hpp"

namespace qx::adapters {
namespace {

using test::em_klines;
using test::em_row;
using test::sh_ms;

// The cast is to a reference, so a wrong dynamic type throws std::bad_cast and fails the test
// instead of yielding a null pointer. The result borrows from the shared pointer, which the caller
// must keep alive.
const EastmoneyCnAdapter& cn(const std::shared_ptr<MarketAdapter>& a) {
  return dynamic_cast<const EastmoneyCnAdapter&>(*a);
}

TEST(EmCnAdapter, DescriptorAndFixedAnswers) {
  auto a = EastmoneyCnAdapter::create();
  EXPECT_EQ(a->id(), "cn-equities");
  EXPECT_EQ(a->upstream_key(), "cn-equities");
  EXPECT_EQ(a->source_key(), "cn-equities");
  EXPECT_EQ(a->catalog_mode(), CatalogMode::SearchCache);
  EXPECT_TRUE(a->seed_symbols().empty());
  EXPECT_EQ(a->search_timeout(), std::chrono::milliseconds(2500));
  EXPECT_EQ(a->max_bars_per_request(Timeframe::M1), 5000u);
  EXPECT_EQ(a->max_bars_per_request(Timeframe::Mo1), 5000u);
  // This answer is true while the descriptor's supports_websocket, checked further down, is false.
  // They are separate answers, so changing one does not carry over to the other.
  EXPECT_TRUE(a->supports_websocket());
  // Three-minute bars stream as themselves and do not fall back to the one-minute timeframe passed
  // second.
  EXPECT_EQ(a->stream_timeframe(Timeframe::M3, Timeframe::M1), Timeframe::M3);
  EXPECT_FALSE(a->check_timeframe(Timeframe::S1));
  EXPECT_TRUE(a->check_timeframe(Timeframe::M3));
  // Bars close at the end of the morning session, and a day's at 15:00.
  EXPECT_EQ(a->next_bar_open(SymbolId{}, Timeframe::H1, sh_ms(2024, 3, 5, 10, 30)), sh_ms(2024, 3, 5, 11, 30));
  EXPECT_EQ(a->next_bar_open(SymbolId{}, Timeframe::D1, sh_ms(2024, 3, 5, 9, 30)), sh_ms(2024, 3, 5, 15, 0));

  const ProviderDescriptor d = a->descriptor();
  EXPECT_EQ(d.id, "cn-equities");
  EXPECT_EQ(d.display_name, "A shares · Custom API");
  EXPECT_EQ(d.markets, std::vector<Market>{Market::CN});
  EXPECT_EQ(d.preset_endpoint, "https://push2his.eastmoney.com");
  EXPECT_EQ(d.max_bars_per_request, 5000u);
  EXPECT_EQ(d.rate_capacity, 15);
  EXPECT_EQ(d.rate_per_second, 6);
  EXPECT_FALSE(d.supports_websocket);
  EXPECT_FALSE(d.requires_api_key);
  EXPECT_TRUE(d.supports_endpoint_config);

  const auto defaults = a->default_symbols();
  // A wrong size ends the test here, because the checks below index the list up to its last entry,
  // 29.
  ASSERT_EQ(defaults.size(), 30u);
  EXPECT_EQ(defaults[0].id.to_string(), "CN:SSE:600519");
  EXPECT_EQ(defaults[0].displayName, "贵州茅台");
  EXPECT_EQ(defaults[0].baseAsset, "600519");
  EXPECT_EQ(defaults[0].quoteAsset, "CNY");
  EXPECT_EQ(defaults[0].meta, cn_market_meta());
  EXPECT_EQ(defaults[16].id.to_string(), "CN:SZSE:000001");
  // The code 000001 occurs twice, under SZSE at 16 and under SSE here, so a lookup by code alone
  // would confuse two instruments.
  EXPECT_EQ(defaults[28].id.to_string(), "CN:SSE:000001");
  EXPECT_EQ(defaults[29].id.to_string(), "CN:SZSE:399001");
  EXPECT_EQ(cn_market_meta().sessions.size(), 3u);

  // Each context of the registered instance has its own limiter and no address.
  EXPECT_NE(a->history_api().limiter(), a->quote_api().limiter());
  EXPECT_FALSE(a->history_api().base_url());
  // The descriptor names a preset endpoint, yet the registered instance does not fall back to it:
  // until with_settings has run, a probe ends in a configuration error.
  auto probe = test::block_on(a->probe_rest(RequestPriority::High));
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error(), MarketError::invalid_config("Set your market API address in Data sources."));
  auto ws = test::block_on(probe_websocket(*a));  // no WebSocket probe of its own
  EXPECT_EQ(ws.error(), MarketError::invalid_config("No WebSocket health endpoint"));
}

// No endpoint, a blank one, or the preset with a trailing slash all lead to the three separate
// hosts. A custom address replaces all three at once and loses its trailing slash, which keeps
// source keys equal for both spellings.
TEST(EmCnAdapter, SettingsChooseTheThreeAddresses) {
  auto a = EastmoneyCnAdapter::create();
  struct Case {
    std::optional<std::string_view> key;
    std::optional<std::string_view> endpoint;
    std::string history, search, quote;
    // The key expected on the history host. What the quote host should get is worked out from it
    // in the loop.
    std::optional<std::string> history_key;
  };
  const std::string h = "https://push2his.eastmoney.com";
  const std::string s = "https://searchapi.eastmoney.com";
  const std::string q = "https://push2.eastmoney.com";
  const std::string custom = "https://mirror.example.com";
  const Case cases[] = {
      {std::nullopt, std::nullopt, h, s, q, std::nullopt},
      {std::nullopt, "https://push2his.eastmoney.com/", h, s, q, std::nullopt},
      {std::nullopt, "  ", h, s, q, std::nullopt},
      {"secret", std::nullopt, h, s, q, "secret"},
      {"secret", "https://mirror.example.com/", custom, custom, custom, "secret"},
      {std::nullopt, "http://127.0.0.1:9000", "http://127.0.0.1:9000", "http://127.0.0.1:9000",
       "http://127.0.0.1:9000", std::nullopt},
  };
  for (const auto& c : cases) {
    auto built = a->with_settings(c.key, c.endpoint);
    ASSERT_TRUE(built) << c.history;
    const auto& b = cn(*built);
    EXPECT_EQ(b.history_api().base_url(), c.history);
    EXPECT_EQ(b.search_api().base_url(), c.search);
    EXPECT_EQ(b.quote_api().base_url(), c.quote);
    EXPECT_EQ(b.history_api().api_key(), c.history_key);
    // The key reaches the search and quote hosts only through a custom address.
    EXPECT_EQ(b.quote_api().api_key(), c.history == h ? std::nullopt : c.history_key);
    // The history address is part of the source key, so two addresses never share one, while the
    // upstream key stays the same for all of them.
    EXPECT_EQ(b.source_key(), "cn-equities@" + c.history);
    EXPECT_EQ(b.upstream_key(), "cn-equities");
    // One limiter for every request of the working instance: the registered history one.
    EXPECT_EQ(b.rate_limiter(), a->rate_limiter());
    EXPECT_EQ(b.quote_api().limiter(), a->rate_limiter());
    EXPECT_EQ(b.search_api().limiter(), a->rate_limiter());
    // Comparing data() checks for the same storage, not merely equal contents: the symbol list is
    // shared. The trading-day records are not, so pairs recorded by one instance stay unknown to
    // the other.
    EXPECT_EQ(b.default_symbols().data(), a->default_symbols().data());
    EXPECT_NE(&b.trading_day_links(), &a->trading_day_links());
  }
  // Plain http passes for the loopback address in the table but is refused for this host name, and
  // the refusal carries the shared text from refusals.
  auto refused = a->with_settings(std::nullopt, "http://example.com");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), MarketError::invalid_config(refusals::api_address_refused().text));
}

TEST(EmCnAdapter, AdjustedVariantsAreKeyedAndCurrentForOneShanghaiDay) {
  test::EastmoneyService svc;
  // The clock must be set before the variants are made, because their source keys take the
  // Shanghai date from it.
  svc.set_now(sh_ms(2024, 3, 5, 10, 0));
  auto base = svc.adapter();
  // Unadjusted prices need no variant, so the answer is null and callers stay with the base. The
  // base key holds no date, which is why the base is still current after midnight below.
  EXPECT_EQ(base->adjusted_variant(AdjustmentMode::NONE), nullptr);
  EXPECT_TRUE(base->adjusted_variant_current());

  auto qfq = base->adjusted_variant(AdjustmentMode::QFQ);
  auto hfq = base->adjusted_variant(AdjustmentMode::HFQ);
  ASSERT_TRUE(qfq && hfq);
  const std::string prefix = "cn-equities@" + svc.base();
  EXPECT_EQ(qfq->source_key(), prefix + "|fqt=1|2024-03-05");
  EXPECT_EQ(hfq->source_key(), prefix + "|fqt=2|2024-03-05");
  EXPECT_EQ(dynamic_cast<const EastmoneyCnAdapter&>(*qfq).fqt(), 1);
  // A variant of a variant keys like one of the base.
  EXPECT_EQ(adjusted_variant(*qfq, AdjustmentMode::HFQ)->source_key(), hfq->source_key());
  // Variants share the records.
  EXPECT_EQ(&dynamic_cast<const EastmoneyCnAdapter&>(*qfq).trading_day_links(), &base->trading_day_links());

  // Shanghai midnight is 16:00 UTC.
  svc.set_now(sh_ms(2024, 3, 5, 23, 59));
  EXPECT_TRUE(adjusted_variant_current(*qfq));
  // At this moment the UTC date is still 5 March. A comparison by UTC day would keep the variant
  // current for eight hours too long.
  svc.set_now(sh_ms(2024, 3, 6, 0, 0));
  EXPECT_FALSE(adjusted_variant_current(*qfq));
  EXPECT_TRUE(base->adjusted_variant_current());

  // The variant asks for adjusted klines.
  svc.on([](const test::RecordedRequest&) { return test::ok(em_klines({em_row("2024-03-05", 1, 1, 1, 1)})); });
  HistoryRequest r{*SymbolId::parse("CN:SSE:600519"), Timeframe::D1, 1, std::nullopt, std::nullopt};
  // The clock already stands on 6 March, so this also shows that an outdated variant can still
  // fetch; checking that it is current is left to the caller.
  ASSERT_TRUE(test::block_on(hfq->history()->fetch_bars(r, RequestPriority::High)));
  EXPECT_EQ(test::query_value(svc.targets().at(0), "fqt"), "2");
}

// Adjacency is looked up, not calculated: even 1 and 2 are not adjacent until that pair is
// inserted. The order within the pair counts, and so does the exchange in the symbol.
TEST(EmCnAdapter, TradingDaysAdjacentOnlyForRecordedPairsInOrder) {
  auto a = EastmoneyCnAdapter::create();
  const SymbolId s = *SymbolId::parse("CN:SSE:600519");
  EXPECT_FALSE(a->trading_days_adjacent(s, 1, 2));
  a->trading_day_links().by_symbol[s].insert({1, 2});
  EXPECT_TRUE(a->trading_days_adjacent(s, 1, 2));
  EXPECT_FALSE(a->trading_days_adjacent(s, 2, 1));
  EXPECT_FALSE(a->trading_days_adjacent(*SymbolId::parse("CN:SZSE:600519"), 1, 2));
}

TEST(EmCnAdapter, LiveBarsPollEveryFourSecondsThroughTheDriver) {
  int started = 0;
  Duration interval{};
  EastmoneyCnConfig config;
  // The replacement driver only records its arguments, so no polling runs. It captures the
  // counters by reference, which works because they are declared before the adapter and so outlive
  // it.
  config.poll_stream = [&](std::shared_ptr<const MarketAdapter> adapter, StreamRequest, EventSink, Duration d) {
    ++started;
    interval = d;
    EXPECT_EQ(adapter->id(), "cn-equities");
    return MarketResult<StreamHandle>(StreamHandle{});
  };
  auto a = EastmoneyCnAdapter::create(config);
  auto channel = rt::channel<StreamEvent>(8);
  auto refused = test::block_on(a->stream_bars(StreamRequest{*SymbolId::parse("CN:SSE:600519"), Timeframe::S1},
                                               channel.first));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), MarketError::unsupported_timeframe("cn-equities", Timeframe::S1));
  // The timeframe is checked before the driver is called, so a refused request leaves nothing
  // running that would need to be stopped.
  EXPECT_EQ(started, 0);
  auto ok = test::block_on(
      a->stream_bars(StreamRequest{*SymbolId::parse("CN:SSE:600519"), Timeframe::M3}, channel.first));
  ASSERT_TRUE(ok);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(interval, std::chrono::seconds(4));
}

TEST(EmCnProbe, DailyKlineOfMoutaiTimesTheRoundTrip) {
  test::EastmoneyService svc;
  std::string body = em_klines({em_row("2024-03-05", 1, 1, 1, 1)});
  // The body is captured by reference, so assigning to it later changes the next reply without
  // installing a new handler.
  svc.on([&](const test::RecordedRequest&) { return test::ok(body); });
  auto a = svc.adapter();
  auto took = test::block_on(a->probe_rest(RequestPriority::High));
  ASSERT_TRUE(took);
  EXPECT_GT(took->count(), 0);
  // Exactly one request may go out, since a second one would be counted in the measured time.
  ASSERT_EQ(svc.targets().size(), 1u);
  EXPECT_EQ(svc.targets()[0],
            "/api/qt/stock/kline/get?secid=1.600519&fields1=f1,f2,f3,f4,f5,f6&fields2=f51,f52,f53,f54,f55,f56,f57"
            "&klt=101&fqt=0&end=20500101&lmt=1");
  // The HTTP reply still succeeds here, but null data must fail the probe: a reachable host
  // without quotes does not count as healthy.
  body = R"({"data":null})";
  auto empty = test::block_on(a->probe_rest(RequestPriority::High));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), MarketError::parse("No EastMoney quote data"));
}

}  // namespace
}  // namespace qx::adapters
