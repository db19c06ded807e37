/*
 * Checks what callers get from a market adapter, both through its default methods and through the
 * free functions that take an adapter. Two fakes carry the tests: one has no capability, the other
 * adds history, a directory and live bars by returning itself from the matching accessors. A test
 * sets the fake's public fields, runs the coroutine to its end with block_on and compares the
 * result. Pages are read along three paths, which must agree on the bars while the newest time
 * still comes from the provider's raw page.
 */
#include "qx/adapters/market_adapter.hpp"

#include <gtest/gtest.h>

#include "qx/testing/block_on.hpp"

namespace qx::adapters {
namespace {

using test::block_on;

// Identity, settings and limits only: no capability at all.
class BareAdapter : public MarketAdapter {
 public:
  // Reported as the descriptor's limit. At 0 the free max_bars_per_request still answers 1; at 500
  // it answers 500.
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
  // When set, each search fails with this error, which lets a test follow it through probe_rest.
  std::optional<MarketError> search_error;
  // Mutable because search_symbols is const, yet has to record its arguments.
  mutable std::vector<std::pair<std::string, std::optional<Market>>> searches;

  // The accessors are how callers discover a capability: the same object is handed out as the
  // interface, so the pointer is valid as long as the adapter is.
  const HistorySource* history() const override { return this; }
  const SymbolDirectory* directory() const override { return this; }
  const LiveBarSource* live_bars() const override { return this; }

  AsyncMarketResult<std::vector<SymbolInfo>> search_symbols(std::string q, std::optional<Market> m,
                                                         RequestPriority) const override {
    // Recorded before the error check, so a failing search is counted too.
    searches.emplace_back(q, m);
    if (search_error) co_return tl::unexpected(*search_error);
    co_return std::vector<SymbolInfo>{};
  }
  // Ignores the request and returns the bars as set. Sorting, cutting or dropping seen by a test
  // is therefore done by the code under test, not by this fake.
  AsyncMarketResult<std::vector<Bar>> fetch_bars(HistoryRequest, RequestPriority) const override { co_return bars; }
  // Differs from the descriptor's limit, which is 0 here, so a test can tell which of the two was
  // used.
  std::uint64_t max_bars_per_request(const Timeframe&) const override { return 7; }
  AsyncMarketResult<StreamHandle> stream_bars(StreamRequest, EventSink) const override { co_return StreamHandle{}; }
};

// Bars that differ only in time, for tests that look at nothing else.
Bar bar(std::int64_t t) { return Bar{t, 1, 1, 1, 1, 0}; }

// The default page is built from fetch_bars. Times 5, 9, 7 give a newest time of 9, the maximum
// and not the last element, and the bars keep the provider's order because the source is asked
// directly, not through the free function.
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
  // Without bars there is no largest time, so the answer is nullopt rather than 0.
  EXPECT_EQ(block_on(a->history()->fetch_bar_page(HistoryRequest{}))->newest_time, std::nullopt);
}

// ---- the one form of a page at the boundary ----------------------------------------------

Bar boundary_bar(std::int64_t t, double close = 10) { return Bar{t, close, close + 1, close - 1, close, 1}; }

// With the default close of 10 the low is 9, so the high becomes 8: a high below the low is what
// makes the bar invalid.
Bar broken_bar(std::int64_t t) {
  Bar b = boundary_bar(t);
  b.high = b.low - 1;
  return b;
}

// Each bar gets the default close of 10, so comparing whole bars also reveals whether the wrong
// one of two bars at the same time was kept.
std::vector<Bar> boundary_bars(const std::vector<std::int64_t>& times) {
  std::vector<Bar> out;
  for (std::int64_t t : times) out.push_back(boundary_bar(t));
  return out;
}

// Whatever order, repeats, range or validity a provider's page has, fetch_bars,
// fetch_bar_page and fetch_history hand on the same bars; only the newest time stays
// the provider's own.
TEST(HistoryBoundary, EveryPageLeavesSortedUniqueCutToTheRequestAndValid) {
  const SymbolId btc = *SymbolId::parse("CRYPTO:BINANCE:BTCUSDT");
  // Two bars at 2: the first (close 10) is the one kept.
  const std::vector<Bar> mixed = {boundary_bar(5), boundary_bar(2),     boundary_bar(1),
                                  broken_bar(3),   boundary_bar(2, 99), boundary_bar(4)};
  const std::vector<Bar> run = boundary_bars({1, 2, 3, 4, 5, 6});
  // Shows that invalid bars go before the limit is applied. With a limit of 3, cutting first would
  // keep 2, 3, 4 and end with two bars; dropping 3 first leaves 1, 2, 4.
  const std::vector<Bar> one_bad = {boundary_bar(1), broken_bar(3), boundary_bar(2), boundary_bar(4)};
  // The broken bar at 4 comes first in the page, yet the warning names 3: the time reported is the
  // earliest, not the first met.
  const std::vector<Bar> two_bad = {broken_bar(4), boundary_bar(1), broken_bar(3)};
  const std::vector<Bar> bad_after_end = {boundary_bar(1), broken_bar(3)};
  const std::string one = "[Orvex] WARN: dropped 1 invalid bar(s) of CRYPTO:BINANCE:BTCUSDT 1m from fake, first at 3\n";
  const std::string two = "[Orvex] WARN: dropped 2 invalid bar(s) of CRYPTO:BINANCE:BTCUSDT 1m from fake, first at 3\n";
  struct Case {
    const char* what;
    std::vector<Bar> page;
    std::optional<std::int64_t> start, end;
    std::uint64_t limit;
    std::vector<std::int64_t> kept;
    std::string warning;
  };
  // The first case traced: sorted and without the repeat, the page is 1, 2, 3, 4, 5. The end is
  // inclusive and cuts 5, the invalid 3 is dropped with a warning, and the limit of 2 keeps the
  // newest, 2 and 4. With a start set, the limit keeps the oldest bars instead.
  const Case cases[] = {
      {"sorted, cut at the end, invalid dropped, newest kept", mixed, {}, 4, 2, {2, 4}, one},
      {"no end and room for all", mixed, {}, {}, 10, {1, 2, 4, 5}, one},
      {"an invalid bar after the end is cut, not reported", bad_after_end, {}, 2, 10, {1}, ""},
      {"invalid bars are counted once per page", two_bad, {}, {}, 10, {1}, two},
      {"the limit counts valid bars", one_bad, {}, {}, 3, {1, 2, 4}, one},
      {"back from an end keeps the newest", run, {}, 5, 2, {4, 5}, ""},
      {"neither start nor end keeps the newest", run, {}, {}, 2, {5, 6}, ""},
      {"forward from a start keeps the oldest", run, 2, {}, 2, {2, 3}, ""},
      {"a start with an end still reads forward", run, 3, 5, 2, {3, 4}, ""},
      {"nothing before the start", run, 5, {}, 10, {5, 6}, ""},
      {"an empty page", {}, 1, 5, 3, {}, ""},
  };
  auto a = std::make_shared<FakeAdapter>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    a->bars = c.page;
    const HistoryRequest request{btc, Timeframe::M1, c.limit, c.start, c.end};
    const std::vector<Bar> expected = boundary_bars(c.kept);
    // Taken over the raw page, including bars that are invalid or cut: 5 in the first case,
    // although the last bar kept is at 4. It stays empty for an empty page.
    std::optional<std::int64_t> largest;
    for (const Bar& b : c.page) largest = std::max(largest.value_or(b.time), b.time);

    ::testing::internal::CaptureStderr();
    auto bars = block_on(fetch_bars(*a, request, RequestPriority::High));
    // Also ends the capture. GoogleTest allows one stderr capture at a time, so this must run
    // before the next one starts.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.warning);
    ASSERT_TRUE(bars);
    EXPECT_EQ(*bars, expected);

    ::testing::internal::CaptureStderr();
    // These two calls may warn again; their output is captured just to keep it out of the test
    // log.
    auto page = block_on(fetch_bar_page(*a, request, RequestPriority::High));
    auto history = block_on(fetch_history(*a, request, RequestPriority::High));
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(page && history);
    EXPECT_EQ(page->bars, expected);
    EXPECT_EQ(history->bars, expected);
    EXPECT_EQ(page->newest_time, largest);
    EXPECT_EQ(history->newest_time, largest);
  }
}

// Loading the directory runs one search with an empty text and no market, and probe_rest passes on
// the error of its search unchanged.
TEST(MarketAdapterDefaults, DirectoryIsOneEmptySearchAndProbeReportsItsError) {
  auto a = std::make_shared<FakeAdapter>();
  EXPECT_TRUE(block_on(a->directory()->load_symbol_directory()));
  ASSERT_EQ(a->searches.size(), 1u);
  EXPECT_EQ(a->searches[0], (std::pair<std::string, std::optional<Market>>{"", std::nullopt}));
  // An empty result still counts as a healthy provider; the probe looks at success, not at the
  // number of symbols.
  EXPECT_TRUE(block_on(a->probe_rest()));
  a->search_error = MarketError::parse("empty query");
  auto probe = block_on(a->probe_rest());
  EXPECT_EQ(probe.error(), MarketError::parse("empty query"));
  // Having live bars is not enough here: without a health endpoint the probe answers with a
  // configuration error.
  auto ws = block_on(probe_websocket(*a));
  EXPECT_EQ(ws.error().message(), "invalid provider configuration: No WebSocket health endpoint");
}

TEST(MarketAdapterDefaults, SynchronousDefaults) {
  FakeAdapter a;
  EXPECT_EQ(a.search_timeout(), std::chrono::milliseconds(2500));
  EXPECT_EQ(a.catalog_mode(), CatalogMode::SearchCache);
  EXPECT_EQ(a.upstream_key(), "fake");
  // A limit of 0 passes through as 0 and is not raised to 1.
  EXPECT_EQ(a.history_fetch_limit(Timeframe::M1, 0), 0u);
  EXPECT_TRUE(a.check_timeframe(Timeframe::custom(999, TimeUnit::Second)));
  // The history source's own limit of 7 wins over the descriptor's 0.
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

  // The descriptor says 0, but callers get at least 1.
  EXPECT_EQ(max_bars_per_request(a, Timeframe::M1), 1u);
  a.max_bars = 500;
  EXPECT_EQ(max_bars_per_request(a, Timeframe::D1), 500u);
  EXPECT_EQ(check_timeframe(a, Timeframe::M1).error().kind, MarketErrorKind::UnsupportedTimeframe);
  EXPECT_EQ(block_on(fetch_history(a, HistoryRequest{}, RequestPriority::High)).error(),
            MarketError::invalid_config("fake: no history"));
  EXPECT_EQ(block_on(a.probe_rest()).error(), MarketError::invalid_config("fake: no symbol directory"));

  // sessions() is null, yet the calendar is a usable reference: continuous trading, UTC days and
  // no next bar open. Callers need no null check.
  const TradingSessions& calendar = calendar_of(a);
  EXPECT_EQ(calendar.session_kind_at(*SymbolId::parse("CRYPTO:BINANCE:BTCUSDT"), 0), SessionKind::CONTINUOUS);
  EXPECT_TRUE(calendar.uses_utc_day());
  EXPECT_FALSE(calendar.has_session_calendar());
  EXPECT_EQ(calendar.next_bar_open(SymbolId{}, Timeframe::M1, 0), std::nullopt);

  EXPECT_EQ(stream_timeframe(a, Timeframe::H1, Timeframe::M1), Timeframe::M1);
  EXPECT_FALSE(supports_websocket(a));
  // No adjusted variant exists, and the variant still counts as current, so its absence does not
  // read as a stale one.
  EXPECT_EQ(adjusted_variant(a, AdjustmentMode::QFQ), nullptr);
  EXPECT_TRUE(adjusted_variant_current(a));
  EXPECT_EQ(daily_bars_for(a, SymbolId{}), nullptr);
  // Two layers: the call succeeds, and the value inside is empty.
  EXPECT_EQ(block_on(verify_native_price_history(a, SymbolId{}, RequestPriority::High)).value(), std::nullopt);
}

// The receiver subscribes first because the sink is moved into stream_quotes. Closed, rather than
// merely empty, shows that the sink was released and a reader would not wait for quotes that
// cannot come.
TEST(MarketAdapterCapabilities, QuotesWithoutASourceAreEmptyAndTheStreamReleasesTheSink) {
  BareAdapter a;
  QuoteSink sink(256);
  auto rx = sink.subscribe();
  auto start = stream_quotes(a, {}, std::move(sink));
  EXPECT_FALSE(start.started());
  auto r = rx.try_recv();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, rt::RecvError::Kind::Closed);
  EXPECT_TRUE(block_on(fetch_quotes(a, {}, RequestPriority::High))->quotes.empty());
  EXPECT_TRUE(block_on(fetch_corporate_actions(a, SymbolId{}, RequestPriority::High))->empty());
}

}  // namespace
}  // namespace qx::adapters
