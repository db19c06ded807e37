// A local bridge through the hub: a loopback stand-in that stamps its daily bars the way
// data tools do (00:00 UTC of the date, weekdays only or every day), the chart's first
// load and earlier pages on them, the quotes of a bridge that has no quote route, the
// live bars of an intraday chart of a bridge that keeps no minute bars, and the day's
// change of a charted symbol across the close and after its chart has left (A-shares,
// US shares, and a crypto bridge whose days begin at 16:00 UTC), and a row's price after
// a restart over the same file. The bridge reads the hub's clock.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "../../adapters/tests/loopback_server.hpp"
#include "hub_test_kit.hpp"
#include "live_test_kit.hpp"
#include "qx/adapters/bridge/bridge.hpp"
#include "qx/datahub/adjusted_history.hpp"
#include "qx/datahub/history.hpp"
#include "qx/datahub/live_connection.hpp"
#include "qx/datahub/stream_driver.hpp"

namespace qx {
namespace {

using namespace hubtest;

constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kHour = 3'600'000;

// Days since 1970-01-01 of a date (proleptic Gregorian).
std::int64_t days_of(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
std::int64_t utc_midnight(int y, unsigned m, unsigned d) { return days_of(y, m, d) * kDay; }
bool weekday(std::int64_t day) {
  const std::int64_t wd = ((day + 4) % 7 + 7) % 7;  // 0 Sunday
  return wd != 0 && wd != 6;
}
// 09:30 New York of a date: 13:30 UTC in summer time, 14:30 UTC in winter time (the
// 2026 change back is on 1 November).
std::int64_t ny_open(int y, unsigned m, unsigned d) {
  const bool summer = days_of(y, m, d) >= days_of(2026, 3, 8) && days_of(y, m, d) < days_of(2026, 11, 1);
  return utc_midnight(y, m, d) + (summer ? 13 : 14) * kHour + 30 * 60'000;
}

std::string bar_json(std::int64_t t, double close) {
  return "{\"time\":" + std::to_string(t) + ",\"open\":" + std::to_string(close) +
         ",\"high\":" + std::to_string(close + 1) + ",\"low\":" + std::to_string(close - 1) +
         ",\"close\":" + std::to_string(close) + ",\"volume\":1000}";
}

// Daily bars from 1 September to 14 December 2026 at 00:00 UTC of their date; the close
// is 100 plus the day number, so a bar's date can be read back from its price.
std::vector<std::pair<std::int64_t, double>> daily_series(bool weekends, std::set<std::int64_t> missing_days = {}) {
  std::vector<std::pair<std::int64_t, double>> out;
  for (std::int64_t d = days_of(2026, 9, 1); d <= days_of(2026, 12, 14); ++d) {
    if ((!weekends && !weekday(d)) || missing_days.contains(d)) continue;
    out.emplace_back(d * kDay, 100.0 + static_cast<double>(d - days_of(2026, 9, 1)));
  }
  return out;
}

// The value of a query parameter of a request target.
std::optional<std::string> param(const std::string& target, const std::string& name) {
  const auto q = target.find('?');
  if (q == std::string::npos) return std::nullopt;
  for (std::size_t pos = q + 1; pos <= target.size();) {
    const auto amp = target.find('&', pos);
    const std::string part = target.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return std::nullopt;
}

// A bridge's answer to a bars request over `series`: the bars within start_time and
// end_time, at most the newest `limit` of them.
std::string bars_reply(const std::string& target, const std::vector<std::pair<std::int64_t, double>>& series) {
  const auto start = param(target, "start_time");
  const auto end = param(target, "end_time");
  const auto limit = static_cast<std::size_t>(std::stoull(param(target, "limit").value_or("300")));
  std::vector<std::pair<std::int64_t, double>> kept;
  for (const auto& b : series)
    if ((!start || b.first >= std::stoll(*start)) && (!end || b.first <= std::stoll(*end))) kept.push_back(b);
  if (kept.size() > limit) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(limit));
  std::string body = "[";
  for (const auto& [t, close] : kept) body += (body.size() > 1 ? "," : "") + bar_json(t, close);
  return test::http_reply(200, body + "]");
}

// A bridge that honours limit, start_time and end_time over a fixed daily series. With
// `served` codes, its bars of any other symbol are the reply `unserved` (a status and a
// body; status 0: the connection closed unanswered), as a bridge of one's own answers
// for symbols it does not know.
std::unique_ptr<test::LoopbackServer> daily_bridge(std::vector<std::pair<std::int64_t, double>> series,
                                                   std::set<std::string> served = {},
                                                   std::pair<int, std::string> unserved = {404, "{}"}) {
  return test::http_server([series, served, unserved](const test::RecordedRequest& r) {
    const std::string path = r.target.substr(0, r.target.find('?'));
    if (path == "/actions") return test::http_reply(200, "[]");
    if (path == "/bars" && !served.empty()) {
      const std::string symbol = param(r.target, "symbol").value_or("");
      const std::string code = symbol.substr(symbol.rfind("%3A") == std::string::npos ? 0 : symbol.rfind("%3A") + 3);
      if (!served.contains(code))
        return unserved.first == 0 ? std::string() : test::http_reply(unserved.first, unserved.second);
    }
    if (path != "/bars" || param(r.target, "timeframe") != "1d") return test::http_reply(200, "[]");
    return bars_reply(r.target, series);
  });
}

// A bridge of the market that reads the test's clock, as the hub does, and polls its
// live bars on the test's runtime when one is given.
std::shared_ptr<adapters::BridgeAdapter> bridge_on(Market market, const HubFixture& f, RuntimeThread* rt = nullptr) {
  adapters::StreamDriver driver;
  if (rt) driver = polling_stream_driver(rt->spawner(), f.clock);
  return adapters::BridgeAdapter::create(market, std::move(driver), [clock = f.clock] { return clock->wall_ms(); });
}

struct BridgeThroughTheHub {
  std::unique_ptr<test::LoopbackServer> server;
  HubFixture f;
  std::shared_ptr<DataHub> hub;
  const SymbolId aapl = sym(Market::US, "NASDAQ", "AAPL");

  explicit BridgeThroughTheHub(std::vector<std::pair<std::int64_t, double>> series, std::set<std::string> served = {},
                               std::pair<int, std::string> unserved = {404, "{}"})
      : server(daily_bridge(std::move(series), std::move(served), std::move(unserved))) {
    // Monday 14 December 2026, 14:00 New York.
    f.clock->set_wall_ms(utc_midnight(2026, 12, 14) + 19 * kHour);
    f.registry.register_adapter(bridge_on(Market::US, f), {{Market::US, "NASDAQ"}, {Market::US, "BRIDGE"}});
    f.enable("bridge-us", server->base());
    hub = f.build();
  }

  adapters::MarketResult<AdjustedHistoryAnswer> first_load(std::uint64_t limit) {
    return block_on(hub->history().adjusted_history(aapl, Timeframe::D1, limit, AdjustmentMode::NONE,
                                                    HistoryLoadMode::PROGRESSIVE, false, RequestPriority::High));
  }
};

TEST(BridgeDailyBars, DatedAtUtcMidnightTheyLoadAsTradingDays) {
  struct Case {
    const char* what;
    bool weekends;
  };
  // Weekdays only is the common export; the starter script also sends weekends, which
  // must survive the change back from summer time on Sunday 1 November.
  for (const Case c : {Case{"weekdays only", false}, Case{"every day", true}}) {
    BridgeThroughTheHub t(daily_series(c.weekends));
    auto first = t.first_load(20);
    ASSERT_TRUE(first) << c.what << ": " << first.error().message();
    ASSERT_FALSE(first->bars.empty()) << c.what;
    // Read by their date and stamped where the market's own daily bars begin.
    EXPECT_EQ(first->bars.back().time, ny_open(2026, 12, 14)) << c.what;
    EXPECT_EQ(first->bars.back().close, 100.0 + static_cast<double>(days_of(2026, 12, 14) - days_of(2026, 9, 1)));
    for (const Bar& b : first->bars) {
      const auto day = days_of(2026, 9, 1) + static_cast<std::int64_t>(b.close - 100.0);
      EXPECT_EQ(b.time, (day * kDay) + (day >= days_of(2026, 11, 1) ? 14 : 13) * kHour + 30 * 60'000) << c.what;
    }

    // Earlier pages reach back over the change of clocks and the weekends.
    std::int64_t before = first->raw_bars.front().time;
    std::size_t pages = 0;
    while (before > ny_open(2026, 9, 20) && pages < 20) {
      auto page = block_on(
          t.hub->history().page(t.aapl, Timeframe::D1, before, 20, AdjustmentMode::NONE, RequestPriority::High));
      ASSERT_TRUE(page) << c.what << ": " << page.error().message();
      ASSERT_FALSE(page->bars.empty()) << c.what;
      ASSERT_LT(page->bars.back().time, before) << c.what;
      before = page->bars.front().time;
      ++pages;
    }
    EXPECT_LE(before, ny_open(2026, 9, 20)) << c.what;
  }
}

TEST(BridgeDailyBars, AMissingTradingDayIsStillReportedOnTheMarketsCalendar) {
  // Wednesday 9 December is missing.
  BridgeThroughTheHub t(daily_series(false, {days_of(2026, 12, 9)}));
  auto first = t.first_load(20);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "incomplete candle history: Missing regular-session candles after 2026-12-08");
}

TEST(BridgeDailyBars, WatchlistQuotesComeFromTheNewestDailyBars) {
  BridgeThroughTheHub t(daily_series(false));
  auto quotes = block_on(t.hub->quotes().quote_round({t.aapl})).quotes;
  ASSERT_EQ(quotes.size(), 1u);
  const QuoteSnapshot& q = quotes[0];
  const double monday = 100.0 + static_cast<double>(days_of(2026, 12, 14) - days_of(2026, 9, 1));
  const double friday = monday - 3;
  EXPECT_EQ(q.symbol, t.aapl);
  EXPECT_EQ(q.last, monday);
  ASSERT_TRUE(q.changePct);
  EXPECT_NEAR(*q.changePct, (monday / friday - 1) * 100, 1e-9);
  ASSERT_TRUE(q.facts.dayBase);
  EXPECT_EQ(q.facts.dayBase->price, friday);
  EXPECT_EQ(q.ts, ny_open(2026, 12, 14));
  EXPECT_EQ(q.facts.provider, "bridge-us");
  // Read from the day's bar, and fetched when the hub's clock says.
  EXPECT_TRUE(q.dayBar);
  EXPECT_EQ(q.receivedAt, t.f.clock->wall_ms());
  // Kept in the cache for the watchlist's next read.
  auto cached = t.hub->quotes().cached_quotes({t.aapl});
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_EQ(cached[0].last, monday);
}

// A watchlist mixes symbols the bridge serves with symbols it does not (the default
// lists, say): whatever the bridge answers for the others, the served ones get their
// quotes in the same round. What it answers for the others is told as it is: its word
// that it has no such symbol (a 404, an empty list) is no failure, an answer that is
// not data is that symbol's failure, and the bridge, which answered the served ones, is
// live all the same.
TEST(BridgeDailyBars, WatchlistQuotesOfServedSymbolsComeWhateverTheOthersAnswer) {
  struct Case {
    const char* what;
    std::pair<int, std::string> unserved;
    std::string error;  // of the unserved symbols; none when the bridge said it has no such symbol
  };
  const Case cases[] = {
      {"404", {404, R"({"error":"unknown symbol"})"}, ""},
      {"an empty list", {200, "[]"}, ""},
      {"500",
       {500, "Traceback (most recent call last)"},
       "upstream network error: Bridge HTTP 500 Internal Server Error"},
      {"400", {400, "{}"}, "upstream network error: Bridge HTTP 400 Bad Request"},
      {"not a bar list",
       {200, R"({"error":"unknown symbol"})"},
       "upstream parse error: invalid type: map, expected a sequence at line 1 column 0"},
  };
  const double monday = 100.0 + static_cast<double>(days_of(2026, 12, 14) - days_of(2026, 9, 1));
  for (const Case& c : cases) {
    BridgeThroughTheHub t(daily_series(false), {"AAPL", "MSFT"}, c.unserved);
    const SymbolId nvda = sym(Market::US, "NASDAQ", "NVDA");
    const SymbolId msft = sym(Market::US, "NASDAQ", "MSFT");
    const SymbolId tsla = sym(Market::US, "NASDAQ", "TSLA");
    auto round = block_on(t.hub->quotes().quote_round({nvda, t.aapl, msft, tsla}));
    std::vector<std::string> got;
    for (const auto& q : round.quotes) got.push_back(q.symbol.code + " " + std::to_string(static_cast<int>(q.last)));
    const std::string last = std::to_string(static_cast<int>(monday));
    EXPECT_EQ(got, (std::vector<std::string>{"AAPL " + last, "MSFT " + last})) << c.what;
    std::vector<std::string> failed;
    for (const auto& [symbol, error] : round.failed) failed.push_back(symbol.code + " " + error.message());
    if (c.error.empty()) {
      EXPECT_TRUE(failed.empty()) << c.what;
    } else {
      EXPECT_EQ(failed, (std::vector<std::string>{"NVDA " + c.error, "TSLA " + c.error})) << c.what;
    }
    const auto activity = t.hub->providers().activity_snapshot().at("bridge-us@" + t.server->base());
    EXPECT_EQ(activity.last_sync_ms, t.f.clock->wall_ms()) << c.what;
    // TSLA was asked last.
    EXPECT_EQ(activity.last_error, c.error.empty() ? std::nullopt : std::optional(c.error)) << c.what;
    t.f.clock->advance_ms(kSourceFailingAfterMs);
    (void)block_on(t.hub->quotes().quote_round({nvda, t.aapl, msft, tsla}));
    EXPECT_FALSE(t.hub->source_failing(t.aapl, t.f.clock->wall_ms())) << c.what;
  }
}

// A bridge that refuses for load, or does not answer, would answer every symbol so: the
// round asks it once, and every symbol's quote is told why.
TEST(BridgeDailyBars, ABridgeThatRefusesIsAskedOncePerRound) {
  struct Case {
    const char* what;
    std::pair<int, std::string> reply;
  };
  for (const Case& c : {Case{"429", {429, "{}"}}, Case{"no answer", {0, ""}}}) {
    BridgeThroughTheHub t(daily_series(false), {"NONE"}, c.reply);
    const std::vector<SymbolId> symbols{t.aapl, sym(Market::US, "NASDAQ", "MSFT"), sym(Market::US, "NASDAQ", "NVDA")};
    {
      std::lock_guard lock(t.hub->quotes().cache().m);
      for (const auto& s : symbols) t.hub->quotes().cache().map[s] = QuoteSnapshot{.symbol = s, .last = 1};
    }
    auto round = block_on(t.hub->quotes().quote_round(symbols));
    EXPECT_TRUE(round.quotes.empty()) << c.what;
    EXPECT_EQ(round.failed.size(), symbols.size()) << c.what;
    std::size_t bars = 0;
    for (const auto& r : t.server->requests()) bars += r.target.starts_with("/bars");
    EXPECT_EQ(bars, 1u) << c.what;
    std::lock_guard lock(t.hub->quotes().cache().m);
    for (const auto& s : symbols) EXPECT_TRUE(t.hub->quotes().cache().map.at(s).facts.error) << c.what << " " << s.code;
  }
}

// The bridge is asked one symbol after another. On a slow bridge the quote of a symbol
// just charted must not wait until the bridge has answered every other symbol of a long
// watchlist: each quote is stored, and heard, as it comes. The bridge notes, when asked
// for MSFT, whether AAPL's quote asked before it is in the cache yet.
TEST(BridgeDailyBars, EachWatchlistQuoteIsStoredAsItComes) {
  struct Probe {
    std::mutex m;
    std::function<bool()> first_stored;
    std::vector<bool> seen;
  };
  auto probe = std::make_shared<Probe>();
  const auto series = daily_series(false);
  auto server = test::http_server([series, probe](const test::RecordedRequest& r) {
    if (r.target.find("MSFT") != std::string::npos) {
      std::lock_guard lock(probe->m);
      probe->seen.push_back(probe->first_stored && probe->first_stored());
    }
    const std::string path = r.target.substr(0, r.target.find('?'));
    if (path != "/bars" || param(r.target, "timeframe") != "1d") return test::http_reply(200, "[]");
    return bars_reply(r.target, series);
  });
  HubFixture f;
  f.clock->set_wall_ms(utc_midnight(2026, 12, 14) + 19 * kHour);
  f.registry.register_adapter(bridge_on(Market::US, f), {{Market::US, "NASDAQ"}});
  f.enable("bridge-us", server->base());
  auto hub = f.build();
  const SymbolId aapl = sym(Market::US, "NASDAQ", "AAPL");
  const SymbolId msft = sym(Market::US, "NASDAQ", "MSFT");
  {
    std::lock_guard lock(probe->m);
    probe->first_stored = [quotes = &hub->quotes(), aapl] {
      std::lock_guard cache(quotes->cache().m);
      return quotes->cache().map.contains(aapl);
    };
  }
  EXPECT_EQ(block_on(hub->quotes().quote_round({aapl, msft})).quotes.size(), 2u);
  std::lock_guard lock(probe->m);
  EXPECT_EQ(probe->seen, std::vector<bool>{true}) << "AAPL's quote waited for MSFT's answer";
  probe->first_stored = nullptr;
}

// A bridge that exports daily bars only and answers every other timeframe of /bars with
// `refusal` (a status): what a chart of 15 minutes meets on it, and what the source list
// then says of the bridge, which has answered every request.
TEST(BridgeTimeframes, ARefusedTimeframeFailsTheChartButNotTheSource) {
  struct Case {
    int refusal;
    Timeframe timeframe;
    std::string error;
    bool source_failing;
  };
  const Case cases[] = {
      {400, Timeframe::M15, "provider 'bridge-us' does not support timeframe 15m", false},
      {422, Timeframe::H4, "provider 'bridge-us' does not support timeframe 4h", false},
      // Nor is a bridge that says it has no such bars: its own word about this symbol.
      {404, Timeframe::M15, "upstream network error: Bridge HTTP 404 Not Found", false},
      // A bridge that fails is still a failing source.
      {503, Timeframe::M15, "upstream network error: Bridge HTTP 503 Service Unavailable", true},
      {500, Timeframe::H1, "upstream network error: Bridge HTTP 500 Internal Server Error", true},
  };
  for (const Case& c : cases) {
    const auto series = daily_series(false);
    auto server = test::http_server([series, refusal = c.refusal](const test::RecordedRequest& r) {
      const std::string path = r.target.substr(0, r.target.find('?'));
      if (path == "/actions") return test::http_reply(200, "[]");
      if (path != "/bars") return test::http_reply(404, "{}");
      if (param(r.target, "timeframe") != "1d") return test::http_reply(refusal, R"({"error":"unsupported timeframe"})");
      std::string body = "[";
      for (const auto& [t, close] : series) body += (body.size() > 1 ? "," : "") + bar_json(t, close);
      return test::http_reply(200, body + "]");
    });
    HubFixture f;
    f.clock->set_wall_ms(utc_midnight(2026, 12, 14) + 19 * kHour);
    f.registry.register_adapter(bridge_on(Market::US, f), {{Market::US, "NASDAQ"}});
    f.enable("bridge-us", server->base());
    auto hub = f.build();
    const SymbolId aapl = sym(Market::US, "NASDAQ", "AAPL");
    auto load = [&](Timeframe tf) {
      return block_on(hub->history().adjusted_history(aapl, tf, 300, AdjustmentMode::NONE, HistoryLoadMode::PROGRESSIVE,
                                                      false, RequestPriority::High));
    };
    auto status = [&] {
      for (auto& s : hub->provider_statuses())
        if (s.id == "bridge-us") return s;
      ADD_FAILURE() << "no status of bridge-us";
      return ProviderStatus{};
    };

    ASSERT_TRUE(load(Timeframe::D1)) << c.refusal;
    const auto synced = status().lastSyncMs;
    ASSERT_TRUE(synced) << c.refusal;

    auto refused = load(c.timeframe);
    ASSERT_FALSE(refused) << c.refusal;
    EXPECT_EQ(refused.error().message(), c.error);
    const ProviderStatus after = status();
    // Nothing read: the last sync stays.
    EXPECT_EQ(after.lastSyncMs, synced) << c.refusal;
    if (c.source_failing) {
      EXPECT_EQ(after.lastError, c.error);
    } else {
      EXPECT_EQ(after.lastError, std::nullopt) << c.refusal;
    }
  }
}

// What data tools export for intraday charts: hourly bars, and no minute bars at all.
// The bridge lists the hours before `now` and answers every other timeframe with an
// empty list.
std::unique_ptr<test::LoopbackServer> hourly_bridge(std::vector<std::int64_t> hours) {
  return test::http_server([hours](const test::RecordedRequest& r) {
    const std::string path = r.target.substr(0, r.target.find('?'));
    if (path == "/actions") return test::http_reply(200, "[]");
    if (path != "/bars") return test::http_reply(404, "{}");
    if (param(r.target, "timeframe") != "1h") return test::http_reply(200, "[]");
    const auto limit = static_cast<std::size_t>(std::stoull(param(r.target, "limit").value_or("300")));
    std::string body = "[";
    const std::size_t from = hours.size() > limit ? hours.size() - limit : 0;
    for (std::size_t i = from; i < hours.size(); ++i)
      body += (body.size() > 1 ? "," : "") + bar_json(hours[i], 100.0 + static_cast<double>(i));
    return test::http_reply(200, body + "]");
  });
}

// A chart holding the bridge's newest hour subscribes while the market is closed: the
// bridge's own hourly bars are polled, and the subscription says it is in sync, so the
// pane tells the user its feed is live instead of waiting for minutes that never come.
TEST(BridgeLiveBars, AnIntradayChartOfABridgeWithoutMinuteBarsGoesLive) {
  struct Case {
    const char* what;
    SymbolId symbol;
    std::vector<RouteKey> routes;
    std::int64_t now;
    std::vector<std::int64_t> hours;
  };
  const std::int64_t ny = ny_open(2026, 12, 14);
  // 09:30 Shanghai is 01:30 UTC.
  const std::int64_t sh = utc_midnight(2026, 12, 14) + kHour + 30 * 60'000;
  const Case cases[] = {
      {"US, after the close", sym(Market::US, "NASDAQ", "AAPL"), {{Market::US, "NASDAQ"}},
       ny + 9 * kHour, {ny + 4 * kHour, ny + 5 * kHour, ny + 6 * kHour}},
      {"CN, after the close", sym(Market::CN, "SSE", "601318"), {{Market::CN, "SSE"}},
       sh + 10 * kHour, {sh + kHour, sh + 3 * kHour + 30 * 60'000, sh + 4 * kHour + 30 * 60'000}},
      {"crypto", sym(Market::CRYPTO, "BRIDGE", "PYBTC"), {{Market::CRYPTO, "BRIDGE"}},
       utc_midnight(2026, 12, 14) + 12 * kHour + 60'000,
       {utc_midnight(2026, 12, 14) + 10 * kHour, utc_midnight(2026, 12, 14) + 11 * kHour,
        utc_midnight(2026, 12, 14) + 12 * kHour}},
  };
  for (const Case& c : cases) {
    RuntimeThread rt;
    auto server = hourly_bridge(c.hours);
    auto asked = [&server] {
      std::vector<std::string> out;
      for (const auto& r : server->requests())
        if (r.target.starts_with("/bars"))
          out.push_back(param(r.target, "timeframe").value_or("") + " limit " + param(r.target, "limit").value_or(""));
      return out;
    };
    HubFixture f;
    f.clock->set_wall_ms(c.now);
    f.registry.register_adapter(bridge_on(c.symbol.market, f, &rt), c.routes);
    const std::string provider(adapters::bridge_provider_id(c.symbol.market));
    f.enable(provider, server->base());
    f.run_on(rt);
    auto hub = f.build();

    const Bar held = bar_at(c.hours.back(), 100.0 + static_cast<double>(c.hours.size() - 1));
    auto [tx, rx] = rt::channel<StreamEvent>(kLiveSinkCapacity);
    auto sub = block_on(connect_live_stream(hub, c.symbol, Timeframe::H1, AdjustmentMode::NONE,
                                            LiveEventSink::chart(std::move(tx)), held));
    ASSERT_TRUE(sub) << c.what << ": " << sub.error().debug();
    EventLog<StreamEvent> log(rt, std::move(rx));
    EXPECT_TRUE(eventually([&] { return sub->in_sync.borrow(); }))
        << c.what << ": " << ::testing::PrintToString(log.texts()) << " asked " << ::testing::PrintToString(asked());
    ASSERT_FALSE(asked().empty()) << c.what;
    EXPECT_EQ(asked().front(), "1h limit 3") << c.what;
    sub->cancel.reset();
    log.wait_closed();
  }
}

// A chart of a symbol the bridge has no bars of: every poll of its stream reads an empty
// list. The chart hears that its feed is interrupted; the bridge, which answered every
// poll, is not a failing source, and its answers are its last sync.
TEST(BridgeLiveBars, AStreamOfASymbolWithoutBarsIsNoFailureOfTheBridge) {
  RuntimeThread rt;
  auto server = test::http_server([](const test::RecordedRequest&) { return test::http_reply(200, "[]"); });
  HubFixture f;
  f.clock->set_wall_ms(utc_midnight(2026, 12, 14) + 12 * kHour);
  f.registry.register_adapter(bridge_on(Market::CRYPTO, f, &rt), {{Market::CRYPTO, "BRIDGE"}});
  f.enable("bridge-crypto", server->base());
  f.run_on(rt);
  auto hub = f.build();
  const SymbolId coin = sym(Market::CRYPTO, "BRIDGE", "NOBARS");

  auto [tx, rx] = rt::channel<StreamEvent>(kLiveSinkCapacity);
  auto sub = block_on(connect_live_stream(hub, coin, Timeframe::H1, AdjustmentMode::NONE,
                                          LiveEventSink::chart(std::move(tx)), std::nullopt));
  ASSERT_TRUE(sub) << sub.error().debug();
  EventLog<StreamEvent> log(rt, std::move(rx));
  ASSERT_TRUE(eventually([&] { return log.size() >= 1; }));
  EXPECT_EQ(log.texts().front(), "interrupted");
  auto record = [&] { return hub->providers().activity_snapshot()["bridge-crypto@" + server->base()]; };
  ASSERT_TRUE(eventually([&] { return record().last_sync_ms.has_value(); }));
  const std::size_t polled = server->requests().size();
  ASSERT_TRUE(eventually([&] { return server->requests().size() >= polled + 2; }));
  f.clock->advance_ms(kSourceFailingAfterMs + 1000);
  EXPECT_FALSE(hub->source_failing(coin, f.clock->wall_ms()));
  EXPECT_EQ(record().last_error, std::nullopt);
  EXPECT_TRUE(hub->quotes().quote_issues({coin}).empty());
  sub->cancel.reset();
  log.wait_closed();
}

// A bridge that stops answering for four minutes in the middle of the session, its
// day's bar unchanged meanwhile, then answers again. The source's record (which the
// chart's status, the plan feeds and the watchlist's issues all read) tells a failed
// source once the stream's failures have lasted 15 s, and the first answer after the
// outage ends it and brings the stream back in step and fresh: the day's bar it answers
// is the current one, moved or not.
TEST(BridgeOutage, AFailingSourceIsToldAndItsFirstAnswerBringsTheStreamBack) {
  struct Case {
    const char* what;
    std::string down_reply;  // empty: the connection is closed unanswered
    std::string error;       // what the source's record then says; empty: the transport's words
  };
  const Case cases[] = {
      {"connections dropped", "", ""},
      {"every request failed", test::http_reply(503, "<html><body><h1>Service Unavailable</h1></body></html>"),
       "upstream network error: Bridge HTTP 503 Service Unavailable"},
      {"every answer is a page that is not JSON", test::http_reply(200, "<html><body>Bad Gateway</body></html>"),
       "upstream parse error: expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    RuntimeThread rt;
    const auto series = daily_series(false);
    auto down = std::make_shared<std::atomic<bool>>(false);
    auto server = test::http_server([series, down, reply = c.down_reply](const test::RecordedRequest& r) {
      if (down->load()) return reply;
      const std::string path = r.target.substr(0, r.target.find('?'));
      if (path == "/actions") return test::http_reply(200, "[]");
      if (path != "/bars" || param(r.target, "timeframe") != "1d") return test::http_reply(200, "[]");
      return bars_reply(r.target, series);
    });
    HubFixture f;
    // Monday 14 December 2026, 14:00 New York: the day's bar is forming.
    f.clock->set_wall_ms(utc_midnight(2026, 12, 14) + 19 * kHour);
    f.registry.register_adapter(bridge_on(Market::US, f, &rt), {{Market::US, "NASDAQ"}});
    f.enable("bridge-us", server->base());
    f.run_on(rt);
    auto hub = f.build();
    const SymbolId aapl = sym(Market::US, "NASDAQ", "AAPL");

    auto [tx, rx] = rt::channel<StreamEvent>(kLiveSinkCapacity);
    auto sub = block_on(connect_live_stream(hub, aapl, Timeframe::D1, AdjustmentMode::NONE,
                                            LiveEventSink::chart(std::move(tx)), std::nullopt));
    ASSERT_TRUE(sub) << c.what << ": " << sub.error().debug();
    EventLog<StreamEvent> log(rt, std::move(rx));
    const StreamActivity& activity = *sub->activity;
    auto now = [&f] { return f.clock->wall_ms(); };
    auto failing = [&](std::int64_t at) { return hub->source_failing(aapl, at); };
    ASSERT_TRUE(eventually([&] { return sub->in_sync.borrow(); })) << c.what;
    EXPECT_FALSE(failing(now())) << c.what;
    auto record = [&] { return hub->providers().activity_snapshot()["bridge-us@" + server->base()]; };
    const auto synced = record().last_sync_ms;
    ASSERT_TRUE(synced) << c.what;

    down->store(true);
    ASSERT_TRUE(eventually([&] { return !sub->in_sync.borrow(); })) << c.what;
    // One lost poll is not a failed source; a run of them that lasts is.
    EXPECT_FALSE(failing(now())) << c.what;
    ASSERT_TRUE(eventually([&] { return failing(now() + kSourceFailingAfterMs); }))
        << c.what << ": " << ::testing::PrintToString(log.texts());
    f.clock->advance_ms(4 * 60'000);
    EXPECT_TRUE(failing(now())) << c.what;
    // The record says why, and that nothing was answered since.
    ASSERT_TRUE(record().last_error) << c.what;
    if (!c.error.empty()) {
      EXPECT_EQ(record().last_error, c.error);
    }
    EXPECT_EQ(record().last_sync_ms, synced) << c.what;
    // The watchlist's issue of the symbol says so too, by the same rule.
    EXPECT_EQ(hub->quotes().quote_issues({aapl}).count(aapl), 1u) << c.what;

    down->store(false);
    ASSERT_TRUE(eventually([&] { return sub->in_sync.borrow(); })) << c.what;
    EXPECT_FALSE(failing(now())) << c.what;
    EXPECT_TRUE(hub->quotes().quote_issues({aapl}).empty()) << c.what;
    EXPECT_FALSE(activity.is_stale(now())) << c.what << ": the unchanged bar after the outage is current";
    sub->cancel.reset();
    log.wait_closed();
  }
}

// 09:30, 10:30, 13:00 and 14:00 Shanghai, and 09:30 to 15:30 New York in winter time, as
// times after 00:00 UTC.
const std::vector<std::int64_t> kShanghaiHours{kHour + 30 * 60'000, 2 * kHour + 30 * 60'000, 5 * kHour, 6 * kHour};
const std::vector<std::int64_t> kNewYorkHours{14 * kHour + 30 * 60'000, 15 * kHour + 30 * 60'000,
                                              16 * kHour + 30 * 60'000, 17 * kHour + 30 * 60'000,
                                              18 * kHour + 30 * 60'000, 19 * kHour + 30 * 60'000,
                                              20 * kHour + 30 * 60'000};

// A bridge's daily and hourly bars that agree, up to a clock the test moves: hours (the
// A-share ones unless told) on weekdays from 1 to 18 December 2026 (or of the 18 days
// from another first day), and daily bars at
// 00:00 UTC of their date from the day's first hour on, closing where its last hour so
// far closes. Each code trades from a price of its own.
struct AShareSeries {
  double first_close;
  std::vector<std::int64_t> at_hours = kShanghaiHours;
  std::int64_t first_day = days_of(2026, 12, 1);
  std::vector<std::pair<std::int64_t, double>> hours(std::int64_t now) const {
    std::vector<std::pair<std::int64_t, double>> out;
    int n = 0;
    for (std::int64_t d = first_day; d <= first_day + 17; ++d) {
      if (!weekday(d)) continue;
      for (std::int64_t at : at_hours) {
        if (d * kDay + at <= now) out.emplace_back(d * kDay + at, first_close + 0.25 * n);
        ++n;
      }
    }
    return out;
  }
  std::vector<std::pair<std::int64_t, double>> days(std::int64_t now) const {
    std::vector<std::pair<std::int64_t, double>> out;
    for (const auto& [t, close] : hours(now)) {
      const std::int64_t date = t - t % kDay;
      if (!out.empty() && out.back().first == date) {
        out.back().second = close;
      } else {
        out.emplace_back(date, close);
      }
    }
    return out;
  }
};

std::unique_ptr<test::LoopbackServer> hours_and_days_bridge(std::map<std::string, AShareSeries> codes,
                                                     std::shared_ptr<std::atomic<std::int64_t>> now,
                                                     std::string intraday = "1h") {
  return test::http_server([codes, now, intraday](const test::RecordedRequest& r) {
    const std::string path = r.target.substr(0, r.target.find('?'));
    if (path == "/actions") return test::http_reply(200, "[]");
    if (path != "/bars") return test::http_reply(404, "{}");
    const std::string symbol = param(r.target, "symbol").value_or("");
    auto code = codes.find(symbol.substr(symbol.rfind("%3A") == std::string::npos ? 0 : symbol.rfind("%3A") + 3));
    if (code == codes.end()) return test::http_reply(404, "{}");
    const std::string tf = param(r.target, "timeframe").value_or("");
    if (tf != intraday && tf != "1d") return test::http_reply(200, "[]");
    const auto series = tf == intraday ? code->second.hours(now->load()) : code->second.days(now->load());
    return bars_reply(r.target, series);
  });
}

// 601318 is charted (hourly) before any quote round asks the bridge: its first quote is
// the chart's candle, which knows nothing of the day, and the bridge's quotes after it
// are older by their bar's time. Its day's change must show all the same, as that of
// 600519, which only the watchlist shows, through the afternoon, the close and after the
// chart has left it.
TEST(BridgeDayChange, AChartedSymbolKeepsItsDayChangeAcrossTheClose) {
  const std::map<std::string, AShareSeries> codes{{"601318", {50.0}}, {"600519", {1500.0}}};
  const std::int64_t monday = utc_midnight(2026, 12, 14);
  const std::int64_t friday_last_hour = utc_midnight(2026, 12, 11) + 6 * kHour;
  RuntimeThread rt;
  auto now = std::make_shared<std::atomic<std::int64_t>>(monday + 5 * kHour + 30 * 60'000);  // 13:30 Shanghai
  auto server = hours_and_days_bridge(codes, now);
  HubFixture f;
  f.clock->set_wall_ms(now->load());
  f.registry.register_adapter(bridge_on(Market::CN, f, &rt), {{Market::CN, "SSE"}, {Market::CN, "BRIDGE"}});
  f.enable("bridge-cn", server->base());
  f.run_on(rt);
  auto hub = f.build();
  const SymbolId charted = sym(Market::CN, "SSE", "601318");
  const SymbolId listed = sym(Market::CN, "SSE", "600519");
  auto cached = [&](const SymbolId& s) -> std::optional<QuoteSnapshot> {
    std::lock_guard lock(hub->quotes().cache().m);
    auto it = hub->quotes().cache().map.find(s);
    if (it == hub->quotes().cache().map.end()) return std::nullopt;
    return it->second;
  };
  auto close_at = [&](const SymbolId& s, std::int64_t hour) {
    for (const auto& [t, close] : codes.at(s.code).hours(hour))
      if (t == hour) return close;
    return -1.0;
  };

  auto [tx, rx] = rt::channel<StreamEvent>(kLiveSinkCapacity);
  auto sub = block_on(connect_live_stream(hub, charted, Timeframe::H1, AdjustmentMode::NONE,
                                          LiveEventSink::chart(std::move(tx)), std::nullopt));
  ASSERT_TRUE(sub) << sub.error().debug();
  EventLog<StreamEvent> log(rt, std::move(rx));
  ASSERT_TRUE(eventually([&] {
    auto q = cached(charted);
    return q && q->source == QuoteSource::Candle && q->ts == monday + 5 * kHour;
  })) << ::testing::PrintToString(log.texts());
  ASSERT_FALSE(cached(charted)->facts.dayBase);

  struct Step {
    const char* when;
    std::int64_t now;
    std::int64_t newest_hour;
    bool charted;
  };
  const Step steps[] = {
      {"13:30, the chart's first candle", monday + 5 * kHour + 30 * 60'000, monday + 5 * kHour, true},
      {"14:10, the last hour begins", monday + 6 * kHour + 10 * 60'000, monday + 6 * kHour, true},
      {"15:00, the close", monday + 7 * kHour, monday + 6 * kHour, true},
      {"15:30", monday + 7 * kHour + 30 * 60'000, monday + 6 * kHour, true},
      {"16:00, the chart has left", monday + 8 * kHour, monday + 6 * kHour, false},
  };
  bool chart_open = true;
  auto close_chart = [&] {
    sub->cancel.reset();
    log.wait_closed();
    chart_open = false;
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.when);
    now->store(step.now);
    f.clock->set_wall_ms(step.now);
    if (!step.charted && chart_open) close_chart();
    if (step.charted) {
      EXPECT_TRUE(eventually([&] { return cached(charted)->ts == step.newest_hour; }));
    }
    auto rx_quotes = hub->quotes().subscribe_watchlist_quotes();
    const auto answered = block_on(hub->quotes().quote_round({charted, listed})).quotes;
    for (const SymbolId& s : {charted, listed}) {
      SCOPED_TRACE(s.code);
      auto q = cached(s);
      ASSERT_TRUE(q);
      const double base = close_at(s, friday_last_hour);
      // The bridge's base: the close of the daily bar before the newest, timed at the newest.
      EXPECT_EQ(q->facts.dayBase, (PricePoint{base, monday + kHour + 30 * 60'000}));
      ASSERT_TRUE(q->changePct);
      EXPECT_NEAR(*q->changePct, (close_at(s, step.newest_hour) / base - 1) * 100, 1e-9);
      EXPECT_EQ(q->last, close_at(s, step.newest_hour));
    }
    // What the pages were last sent of the charted symbol carries the base too.
    std::optional<QuoteSnapshot> sent;
    while (auto got = rx_quotes.try_recv()) {
      if (*got && (*got)->symbol == charted) sent = **got;
    }
    for (const auto& q : answered)
      if (q.symbol == charted) sent = q;
    // The first round is what gives the charted symbol its base: the pages must hear of it.
    if (&step == &steps[0]) {
      EXPECT_TRUE(sent);
    }
    if (sent) {
      EXPECT_TRUE(sent->facts.dayBase);
    }
  }
  if (chart_open) close_chart();
}

// A daily chart of an A-share: its live candles and the watchlist's rounds both store the
// symbol's quote, every poll and every round, with the same day's bar. Whether they say
// the market is shut must not depend on which of them wrote last, or the header's session
// words flip with every poll: after the close they both say it is, in the session
// neither does.
TEST(BridgeMarketClosed, LiveCandlesAndRoundsAgreeWhetherTheMarketIsShut) {
  struct Case {
    const char* when;
    std::int64_t now;
    bool closed;
  };
  const std::int64_t monday = utc_midnight(2026, 12, 14);
  const Case cases[] = {
      {"Monday 22:00 Shanghai, after the close", monday + 14 * kHour, true},
      {"Monday 10:40 Shanghai, in the session", monday + 2 * kHour + 40 * 60'000, false},
  };
  const std::map<std::string, AShareSeries> codes{{"601318", {50.0}}};
  const SymbolId charted = sym(Market::CN, "SSE", "601318");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    RuntimeThread rt;
    auto now = std::make_shared<std::atomic<std::int64_t>>(c.now);
    auto server = hours_and_days_bridge(codes, now);
    HubFixture f;
    f.clock->set_wall_ms(c.now);
    f.registry.register_adapter(bridge_on(Market::CN, f, &rt), {{Market::CN, "SSE"}});
    f.enable("bridge-cn", server->base());
    f.run_on(rt);
    auto hub = f.build();
    auto quotes = hub->quotes().subscribe_watchlist_quotes();
    std::vector<QuoteSnapshot> heard;
    auto listen = [&] {
      while (auto q = quotes.try_recv())
        if (*q && (*q)->symbol == charted) heard.push_back(**q);
    };
    auto candles = [&] {
      listen();
      return std::count_if(heard.begin(), heard.end(), [](const QuoteSnapshot& q) { return !q.dayBar; });
    };

    auto [tx, rx] = rt::channel<StreamEvent>(kLiveSinkCapacity);
    auto sub = block_on(connect_live_stream(hub, charted, Timeframe::D1, AdjustmentMode::NONE,
                                            LiveEventSink::chart(std::move(tx)), std::nullopt));
    ASSERT_TRUE(sub) << sub.error().debug();
    EventLog<StreamEvent> log(rt, std::move(rx));
    // A candle, a round, a candle, a round, a candle.
    for (int i = 0; i < 2; ++i) {
      const auto before = candles();
      ASSERT_TRUE(eventually([&] { return candles() > before; })) << ::testing::PrintToString(log.texts());
      block_on(hub->quotes().quote_round({charted}));
    }
    const auto before = candles();
    ASSERT_TRUE(eventually([&] { return candles() > before; }));
    listen();
    std::vector<std::string> said;
    for (const auto& q : heard)
      said.push_back(std::string(q.dayBar ? "round " : "candle ") + (q.facts.marketClosed ? "shut" : "open"));
    EXPECT_EQ(std::count_if(heard.begin(), heard.end(), [](const QuoteSnapshot& q) { return q.dayBar; }), 2)
        << ::testing::PrintToString(said);
    for (const auto& q : heard) EXPECT_EQ(q.facts.marketClosed, c.closed) << ::testing::PrintToString(said);
    sub->cancel.reset();
    log.wait_closed();
  }
}

// A US bridge serves no extended hours: from the close on its quotes say the market is
// shut, also in the hours where the market's clock has an after-hours session.
TEST(BridgeMarketClosed, AUSBridgeIsShutFromTheClose) {
  struct Case {
    const char* when;
    std::int64_t now;
    bool closed;
  };
  const std::int64_t monday = utc_midnight(2026, 12, 14);
  const Case cases[] = {
      {"15:30 New York", monday + 20 * kHour + 30 * 60'000, false},
      {"16:30 New York", monday + 21 * kHour + 30 * 60'000, true},
      {"19:59 New York", monday + 24 * kHour + 59 * 60'000, true},
  };
  for (const Case& c : cases) {
    BridgeThroughTheHub t(daily_series(false));
    t.f.clock->set_wall_ms(c.now);
    auto round = block_on(t.hub->quotes().quote_round({t.aapl}));
    ASSERT_EQ(round.quotes.size(), 1u) << c.when;
    EXPECT_EQ(round.quotes[0].facts.session, SessionKind::REGULAR) << c.when;
    EXPECT_EQ(round.quotes[0].facts.marketClosed, c.closed) << c.when;
  }
}

// A symbol charted for a while and then left: the bridge's daily bar goes on moving, and
// the watchlist's quote, last made from the chart's candle (timed at the hour, later than
// the daily bar's open), must follow it from the next quote round on, keeping its day's
// change, as if no chart had ever been open. The bridge and the hub read one clock, set
// years ahead of the machine's, so nothing may take the machine's own.
TEST(BridgeDayChange, AQuoteFollowsTheDailyBarOnceItsChartHasLeft) {
  struct Case {
    const char* what;
    SymbolId symbol;
    RouteKey route;
    AShareSeries series;
    std::int64_t charted_at;  // while the chart is live, in the day's second hour
    std::int64_t later;       // after the chart has left, in a later hour of the same day
  };
  const std::int64_t first_day = days_of(2037, 12, 1);
  const std::int64_t monday = utc_midnight(2037, 12, 14);
  const Case cases[] = {
      {"CN", sym(Market::CN, "SSE", "601318"), {Market::CN, "SSE"}, {88.0, kShanghaiHours, first_day},
       monday + 2 * kHour + 40 * 60'000, monday + 6 * kHour + 10 * 60'000},
      {"US", sym(Market::US, "NASDAQ", "AAPL"), {Market::US, "NASDAQ"}, {198.0, kNewYorkHours, first_day},
       monday + 15 * kHour + 40 * 60'000, monday + 19 * kHour + 10 * 60'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::map<std::string, AShareSeries> codes{{c.symbol.code, c.series}};
    const auto close_at = [&](std::int64_t now) { return c.series.hours(now).back().second; };
    const std::int64_t friday = utc_midnight(2037, 12, 11) + kDay - 1;
    RuntimeThread rt;
    auto now = std::make_shared<std::atomic<std::int64_t>>(c.charted_at);
    auto server = hours_and_days_bridge(codes, now);
    HubFixture f;
    f.clock->set_wall_ms(now->load());
    f.registry.register_adapter(bridge_on(c.symbol.market, f, &rt), {c.route, {c.symbol.market, "BRIDGE"}});
    f.enable(std::string(adapters::bridge_provider_id(c.symbol.market)), server->base());
    f.run_on(rt);
    auto hub = f.build();
    auto cached = [&]() -> std::optional<QuoteSnapshot> {
      std::lock_guard lock(hub->quotes().cache().m);
      auto it = hub->quotes().cache().map.find(c.symbol);
      if (it == hub->quotes().cache().map.end()) return std::nullopt;
      return it->second;
    };
    auto expect_follows = [&](std::int64_t at, const char* when) {
      SCOPED_TRACE(when);
      auto rx_quotes = hub->quotes().subscribe_watchlist_quotes();
      (void)block_on(hub->quotes().quote_round({c.symbol}));
      auto q = cached();
      ASSERT_TRUE(q);
      EXPECT_EQ(q->last, close_at(at));
      ASSERT_TRUE(q->facts.dayBase);
      EXPECT_EQ(q->facts.dayBase->price, close_at(friday));
      ASSERT_TRUE(q->changePct);
      EXPECT_NEAR(*q->changePct, (close_at(at) / close_at(friday) - 1) * 100, 1e-9);
      // The pages hear of it too.
      std::optional<QuoteSnapshot> sent;
      while (auto got = rx_quotes.try_recv())
        if (*got && (*got)->symbol == c.symbol) sent = **got;
      ASSERT_TRUE(sent);
      EXPECT_EQ(sent->last, close_at(at));
    };

    auto [tx, rx] = rt::channel<StreamEvent>(kLiveSinkCapacity);
    auto sub = block_on(connect_live_stream(hub, c.symbol, Timeframe::H1, AdjustmentMode::NONE,
                                            LiveEventSink::chart(std::move(tx)), std::nullopt));
    ASSERT_TRUE(sub) << sub.error().debug();
    EventLog<StreamEvent> log(rt, std::move(rx));
    const std::int64_t hour = c.series.hours(c.charted_at).back().first;
    ASSERT_TRUE(eventually([&] {
      auto q = cached();
      return q && q->source == QuoteSource::Candle && q->ts == hour;
    })) << ::testing::PrintToString(log.texts());
    expect_follows(c.charted_at, "while charted");

    sub->cancel.reset();
    log.wait_closed();
    now->store(c.later);
    f.clock->set_wall_ms(c.later);
    ASSERT_NE(close_at(c.later), close_at(c.charted_at));
    expect_follows(c.later, "after the chart has left");
  }
}

// A crypto bridge that keeps its days on UTC+8: its daily bars open at 16:00 UTC. A row
// charted once shows its day's change while charted, and once the chart has left it
// follows the bridge's daily close (88.80, then 91.40) with the change of the bridge's
// own day, as a row never charted does.
TEST(BridgeDayChange, ACryptoRowFollowsTheDailyBarOfItsBridgesOwnDay) {
  const std::int64_t day_open = utc_midnight(2037, 12, 14) + 16 * kHour;  // Tuesday 00:00 UTC+8
  const double previous_close = 81.40;
  const SymbolId coin = sym(Market::CRYPTO, "BRIDGE", "PYBTC");
  // The day's hours up to 02:00 UTC, the last closing at 87.84.
  std::vector<std::pair<std::int64_t, double>> hours;
  for (int k = 0; k <= 10; ++k) hours.emplace_back(day_open + k * kHour, 85.0 + 0.284 * k);
  auto day_close = std::make_shared<std::atomic<double>>(hours.back().second);
  auto server = test::http_server([hours, day_open, previous_close, day_close](const test::RecordedRequest& r) {
    const std::string path = r.target.substr(0, r.target.find('?'));
    if (path == "/actions") return test::http_reply(200, "[]");
    if (path != "/bars" || param(r.target, "symbol") != "CRYPTO%3ABRIDGE%3APYBTC") return test::http_reply(404, "{}");
    const std::string tf = param(r.target, "timeframe").value_or("");
    if (tf == "1h") return bars_reply(r.target, hours);
    if (tf != "1d") return test::http_reply(200, "[]");
    return bars_reply(r.target, {{day_open - kDay, previous_close}, {day_open, day_close->load()}});
  });
  RuntimeThread rt;
  HubFixture f;
  f.clock->set_wall_ms(day_open + 10 * kHour + 10 * 60'000);
  f.registry.register_adapter(bridge_on(Market::CRYPTO, f, &rt), {{Market::CRYPTO, "BRIDGE"}});
  f.enable("bridge-crypto", server->base());
  f.run_on(rt);
  auto hub = f.build();
  auto cached = [&]() -> std::optional<QuoteSnapshot> {
    std::lock_guard lock(hub->quotes().cache().m);
    auto it = hub->quotes().cache().map.find(coin);
    if (it == hub->quotes().cache().map.end()) return std::nullopt;
    return it->second;
  };
  auto expect_follows = [&](double close, const char* when) {
    SCOPED_TRACE(when);
    auto rx_quotes = hub->quotes().subscribe_watchlist_quotes();
    (void)block_on(hub->quotes().quote_round({coin}));
    auto q = cached();
    ASSERT_TRUE(q);
    EXPECT_EQ(q->last, close);
    EXPECT_EQ(q->facts.dayBase, (PricePoint{previous_close, day_open}));
    ASSERT_TRUE(q->changePct);
    EXPECT_NEAR(*q->changePct, (close / previous_close - 1) * 100, 1e-9);
    std::optional<QuoteSnapshot> sent;
    while (auto got = rx_quotes.try_recv())
      if (*got && (*got)->symbol == coin) sent = **got;
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->last, close);
    EXPECT_TRUE(sent->changePct);
  };

  auto [tx, rx] = rt::channel<StreamEvent>(kLiveSinkCapacity);
  auto sub = block_on(connect_live_stream(hub, coin, Timeframe::H1, AdjustmentMode::NONE,
                                          LiveEventSink::chart(std::move(tx)), std::nullopt));
  ASSERT_TRUE(sub) << sub.error().debug();
  EventLog<StreamEvent> log(rt, std::move(rx));
  ASSERT_TRUE(eventually([&] {
    auto q = cached();
    return q && q->source == QuoteSource::Candle && q->ts == hours.back().first;
  })) << ::testing::PrintToString(log.texts());
  expect_follows(87.84, "while charted");

  sub->cancel.reset();
  log.wait_closed();
  for (const double close : {88.80, 91.40}) {
    f.clock->advance_ms(kHour);
    day_close->store(close);
    expect_follows(close, "after the chart has left");
  }
}

// The program restarted while the bridge's prices move: a minute chart of 600519 was open
// in the morning, and the minute bars it stored are the newest of the symbol in the file.
// The row stands on the last of them that closed, marked as a stand-in, until the bridge
// answers; the bridge's quote, timed at the day's open, then replaces it and is sent to
// the pages.
TEST(BridgeRestart, ARowFollowsTheBridgeNotAMinuteBarAChartStored) {
  const std::int64_t monday = utc_midnight(2026, 12, 14);
  std::vector<std::int64_t> morning;  // 09:30 to 11:30 Shanghai, every minute
  for (std::int64_t m = 90; m <= 210; ++m) morning.push_back(m * 60'000);
  const AShareSeries series{1500.0, morning};
  const SymbolId moutai = sym(Market::CN, "SSE", "600519");
  auto now = std::make_shared<std::atomic<std::int64_t>>(monday + 2 * kHour);  // 10:00 Shanghai
  auto server = hours_and_days_bridge({{"600519", series}}, now, "1m");
  auto set_now = [&](HubFixture& f, std::int64_t t) {
    now->store(t);
    f.clock->set_wall_ms(t);
  };
  RuntimeThread rt;
  HubFixture f;
  set_now(f, now->load());
  f.registry.register_adapter(bridge_on(Market::CN, f, &rt), {{Market::CN, "SSE"}, {Market::CN, "BRIDGE"}});
  f.enable("bridge-cn", server->base());
  f.run_on(rt);

  std::int64_t stored_minute = 0;
  {
    auto hub = f.build();
    const std::string source_key = *hub->source_key(moutai);
    auto [tx, rx] = rt::channel<StreamEvent>(kLiveSinkCapacity);
    auto sub = block_on(connect_live_stream(hub, moutai, Timeframe::M1, AdjustmentMode::NONE,
                                            LiveEventSink::chart(std::move(tx)), std::nullopt));
    ASSERT_TRUE(sub) << sub.error().debug();
    EventLog<StreamEvent> log(rt, std::move(rx));
    // The stream's first poll must see 10:00 as the forming bar: one that comes after the
    // clock has moved on finds that bar already closed, and sends only the next.
    ASSERT_TRUE(eventually([&] { return log.size() >= 1; }));
    // A minute later the chart's stream closes the 10:00 bar, which the hub stores.
    set_now(f, monday + 2 * kHour + 90'000);
    ASSERT_TRUE(eventually([&] {
      auto bars = f.store->inner().latest_bars(source_key, moutai, Timeframe::M1, 1);
      if (!bars || bars->empty()) return false;
      stored_minute = bars->back().time;
      return true;
    })) << ::testing::PrintToString(log.texts());
    sub->cancel.reset();
    log.wait_closed();
  }
  ASSERT_EQ(stored_minute, monday + 2 * kHour);

  // Eighty minutes on, the bridge's day has moved; the program starts again on the same file.
  const std::int64_t later = monday + 3 * kHour + 20 * 60'000;
  set_now(f, later);
  const double day_close = series.days(later).back().second;
  ASSERT_NE(day_close, series.hours(stored_minute).back().second);
  auto reopened = storage::Store::open(f.dir.path() / "orvex.sqlite");
  ASSERT_TRUE(reopened) << reopened.error().message();
  SourceRegistry registry;
  registry.register_adapter(bridge_on(Market::CN, f, &rt), {{Market::CN, "SSE"}, {Market::CN, "BRIDGE"}});
  HubEnvironment env;
  env.clock = f.clock;
  env.timings = fast_timings();
  env.spawn = rt.spawner();
  env.blocking = rt.blocking();
  auto hub = DataHub::create(std::move(registry), std::make_shared<FaultyStore>(std::move(*reopened)), env);

  // What the watchlist's viewport is answered before the bridge is asked.
  const auto stand_in = hub->quotes().cached_quotes({moutai});
  ASSERT_EQ(stand_in.size(), 1u);
  EXPECT_EQ(stand_in[0].source, QuoteSource::Cache);
  EXPECT_EQ(stand_in[0].ts, stored_minute);
  EXPECT_EQ(stand_in[0].last, series.hours(stored_minute).back().second);
  auto sent = hub->quotes().subscribe_watchlist_quotes();
  (void)block_on(hub->quotes().quote_round({moutai}));
  std::optional<QuoteSnapshot> cached;
  {
    std::lock_guard lock(hub->quotes().cache().m);
    auto it = hub->quotes().cache().map.find(moutai);
    if (it != hub->quotes().cache().map.end()) cached = it->second;
  }
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->last, day_close);
  EXPECT_EQ(cached->source, QuoteSource::Candle);
  EXPECT_TRUE(cached->dayBar);
  EXPECT_LT(*cached->ts, stored_minute) << "the day's bar is timed at the session's open";
  std::optional<QuoteSnapshot> last_sent;
  while (auto got = sent.try_recv())
    if (*got && (*got)->symbol == moutai) last_sent = **got;
  ASSERT_TRUE(last_sent);
  EXPECT_EQ(last_sent->last, day_close);
}

}  // namespace
}  // namespace qx
