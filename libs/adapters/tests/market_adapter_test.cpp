#include "qx/adapters/market_adapter.hpp"

#include <gtest/gtest.h>

#include "qx/testing/block_on.hpp"

namespace qx::adapters {
namespace {

using test::block_on;

// Identity, settings and limits only: no capability at all.
class BareAdapter : public MarketAdapter {
 public:
  std::uint64_t max_bars = 0;

  std::string_view id() const override { return "fake"; }
  ProviderDescriptor descriptor() const override {
    ProviderDescriptor d;
    d.id = "fake";
    d.max_bars_per_request = max_bars;
    return d;
  }
  std::string_view source_key() const override { return "fake"; }
  std::optional<Duration> rate_limit_wait() const override { return std::nullopt; }
  MarketResult<std::shared_ptr<MarketAdapter>> with_settings(std::optional<std::string_view>,
                                                          std::optional<std::string_view>) const override {
    return tl::unexpected(MarketError::invalid_config("no"));
  }
};

// History, a directory and live bars, each with only what its interface cannot default.
class FakeAdapter final : public BareAdapter, public HistorySource, public SymbolDirectory, public LiveBarSource {
 public:
  std::vector<Bar> bars;
  std::optional<MarketError> search_error;
  mutable std::vector<std::pair<std::string, std::optional<Market>>> searches;

  const HistorySource* history() const override { return this; }
  const SymbolDirectory* directory() const override { return this; }
  const LiveBarSource* live_bars() const override { return this; }

  AsyncMarketResult<std::vector<SymbolInfo>> search_symbols(std::string q, std::optional<Market> m,
                                                         RequestPriority) const override {
    searches.emplace_back(q, m);
    if (search_error) co_return tl::unexpected(*search_error);
    co_return std::vector<SymbolInfo>{};
  }
  AsyncMarketResult<std::vector<Bar>> fetch_bars(HistoryRequest, RequestPriority) const override { co_return bars; }
  std::uint64_t max_bars_per_request(const Timeframe&) const override { return 7; }
  AsyncMarketResult<StreamHandle> stream_bars(StreamRequest, EventSink) const override { co_return StreamHandle{}; }
};

Bar bar(std::int64_t t) { return Bar{t, 1, 1, 1, 1, 0}; }

TEST(MarketAdapterDefaults, PagesReportTheLargestTimeAndNoClosedFlags) {
  auto a = std::make_shared<FakeAdapter>();
  a->bars = {bar(5), bar(9), bar(7)};
  auto page = block_on(a->history()->fetch_bar_page(HistoryRequest{}));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->newest_time, 9);
  EXPECT_EQ(page->bars.size(), 3u);
  EXPECT_EQ(page->bars[2].time, 7);  // order unchanged
  auto history = block_on(fetch_history(*a, HistoryRequest{}, RequestPriority::High));
  EXPECT_EQ(history->newest_time, 9);
  EXPECT_TRUE(history->bar_closed.empty());
  a->bars.clear();
  EXPECT_EQ(block_on(a->history()->fetch_bar_page(HistoryRequest{}))->newest_time, std::nullopt);
}

TEST(MarketAdapterDefaults, DirectoryIsOneEmptySearchAndProbeReportsItsError) {
  auto a = std::make_shared<FakeAdapter>();
  EXPECT_TRUE(block_on(a->directory()->load_symbol_directory()));
  ASSERT_EQ(a->searches.size(), 1u);
  EXPECT_EQ(a->searches[0], (std::pair<std::string, std::optional<Market>>{"", std::nullopt}));
  EXPECT_TRUE(block_on(a->probe_rest()));
  a->search_error = MarketError::parse("empty query");
  auto probe = block_on(a->probe_rest());
  EXPECT_EQ(probe.error(), MarketError::parse("empty query"));
  auto ws = block_on(probe_websocket(*a));
  EXPECT_EQ(ws.error().message(), "invalid provider configuration: No WebSocket health endpoint");
}

TEST(MarketAdapterDefaults, SynchronousDefaults) {
  FakeAdapter a;
  EXPECT_EQ(a.search_timeout(), std::chrono::milliseconds(2500));
  EXPECT_EQ(a.catalog_mode(), CatalogMode::SearchCache);
  EXPECT_EQ(a.upstream_key(), "fake");
  EXPECT_EQ(a.history_fetch_limit(Timeframe::M1, 0), 0u);
  EXPECT_TRUE(a.check_timeframe(Timeframe::custom(999, TimeUnit::Second)));
  EXPECT_EQ(max_bars_per_request(a, Timeframe::M1), 7u);
  EXPECT_EQ(a.stream_timeframe(Timeframe::H1, Timeframe::M1), Timeframe::M1);
  EXPECT_TRUE(supports_websocket(a));
  EXPECT_TRUE(a.update_settings("k", "e"));
  EXPECT_EQ(a.rate_limiter(), nullptr);
}

// What the hub hears from an adapter without the capability it asks for.
TEST(MarketAdapterCapabilities, AnAdapterWithoutCapabilitiesAnswersLikeTheOldDefaults) {
  BareAdapter a;
  EXPECT_EQ(a.history(), nullptr);
  EXPECT_EQ(a.quotes(), nullptr);
  EXPECT_EQ(a.live_bars(), nullptr);
  EXPECT_EQ(a.directory(), nullptr);
  EXPECT_EQ(a.sessions(), nullptr);

  EXPECT_EQ(max_bars_per_request(a, Timeframe::M1), 1u);
  a.max_bars = 500;
  EXPECT_EQ(max_bars_per_request(a, Timeframe::D1), 500u);
  EXPECT_EQ(check_timeframe(a, Timeframe::M1).error().kind, MarketErrorKind::UnsupportedTimeframe);
  EXPECT_EQ(block_on(fetch_history(a, HistoryRequest{}, RequestPriority::High)).error(),
            MarketError::invalid_config("fake: no history"));
  EXPECT_EQ(block_on(a.probe_rest()).error(), MarketError::invalid_config("fake: no symbol directory"));

  const TradingSessions& calendar = calendar_of(a);
  EXPECT_EQ(calendar.session_kind_at(*SymbolId::parse("CRYPTO:BINANCE:BTCUSDT"), 0), SessionKind::CONTINUOUS);
  EXPECT_TRUE(calendar.uses_utc_day());
  EXPECT_FALSE(calendar.has_session_calendar());
  EXPECT_EQ(calendar.next_bar_open(SymbolId{}, Timeframe::M1, 0), std::nullopt);

  EXPECT_EQ(stream_timeframe(a, Timeframe::H1, Timeframe::M1), Timeframe::M1);
  EXPECT_FALSE(supports_websocket(a));
  EXPECT_EQ(adjusted_variant(a, AdjustmentMode::QFQ), nullptr);
  EXPECT_TRUE(adjusted_variant_current(a));
  EXPECT_EQ(daily_bars_for(a, SymbolId{}), nullptr);
  EXPECT_EQ(block_on(verify_native_price_history(a, SymbolId{}, RequestPriority::High)).value(), std::nullopt);
}

TEST(MarketAdapterCapabilities, QuotesWithoutASourceAreEmptyAndTheStreamReleasesTheSink) {
  BareAdapter a;
  QuoteSink sink(256);
  auto rx = sink.subscribe();
  auto start = stream_quotes(a, {}, std::move(sink));
  EXPECT_FALSE(start.started());
  auto r = rx.try_recv();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, rt::RecvError::Kind::Closed);
  EXPECT_TRUE(block_on(fetch_quotes(a, {}, RequestPriority::High))->empty());
  EXPECT_TRUE(block_on(fetch_corporate_actions(a, SymbolId{}, RequestPriority::High))->empty());
}

}  // namespace
}  // namespace qx::adapters
