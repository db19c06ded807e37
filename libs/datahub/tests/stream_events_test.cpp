#include "qx/datahub/stream_events.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "hub_test_kit.hpp"

namespace qx {
namespace {

using hubtest::sym;

constexpr std::int64_t k1000 = 36000000;  // 10:00 UTC
constexpr std::int64_t k1001 = k1000 + 60000;
const SymbolId kBtc = sym(Market::CRYPTO, "BINANCE", "BTCUSDT");

Bar b(std::int64_t t, double close) { return Bar{t, close, close, close, close, 1.0}; }

// "C@t" for BarClosed, "U@t" for BarUpdated, with the close: "C@36000000/10".
std::vector<std::string> render(const std::vector<StreamEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (auto* c = std::get_if<BarClosed>(&e)) {
      out.push_back("C@" + std::to_string(c->bar.time) + "/" + std::to_string(static_cast<int>(c->bar.close)));
      EXPECT_EQ(c->symbol, kBtc);
      EXPECT_EQ(c->timeframe, Timeframe::M1);
    } else if (auto* u = std::get_if<BarUpdated>(&e)) {
      out.push_back("U@" + std::to_string(u->bar.time) + "/" + std::to_string(static_cast<int>(u->bar.close)));
    } else {
      out.push_back("other");
    }
  }
  return out;
}

std::string c(std::int64_t t, int close) { return "C@" + std::to_string(t) + "/" + std::to_string(close); }
std::string u(std::int64_t t, int close) { return "U@" + std::to_string(t) + "/" + std::to_string(close); }

LastBar last(std::int64_t t, double close, std::uint8_t state) { return LastBar{b(t, close), state}; }

TEST(StreamBarEvents, FirstBatchEmitsOnlyTheNewestBar) {
  std::vector<Bar> batch;
  for (int i = 0; i < 300; ++i) batch.push_back(b(k1000 + i * 60000, 10));
  LastBar l;
  auto events = bars_to_stream_events(l, kBtc, Timeframe::M1, batch, false);
  EXPECT_EQ(render(events), std::vector<std::string>{u(batch.back().time, 10)});
  EXPECT_EQ(l, last(batch.back().time, 10, LastBar::Forming));
  LastBar closed;
  EXPECT_EQ(render(bars_to_stream_events(closed, kBtc, Timeframe::M1, batch, true)),
            std::vector<std::string>{c(batch.back().time, 10)});
  EXPECT_EQ(closed.state, LastBar::Closed);
  LastBar nothing;
  EXPECT_TRUE(bars_to_stream_events(nothing, kBtc, Timeframe::M1, {}, true).empty());
  EXPECT_EQ(nothing.state, LastBar::Nothing);
}

TEST(StreamBarEvents, FollowsTheLastEmittedBar) {
  struct Case {
    const char* name;
    LastBar before;
    std::vector<Bar> batch;
    bool newest_closed;
    std::vector<std::string> events;
    LastBar after;
  };
  const Case cases[] = {
      {"forming bar closes when a newer one arrives", last(k1000, 10, LastBar::Forming),
       {b(k1000, 11), b(k1001, 12)}, false, {c(k1000, 11), u(k1001, 12)}, last(k1001, 12, LastBar::Forming)},
      {"closed bar unchanged is not repeated", last(k1000, 10, LastBar::Closed), {b(k1000, 10), b(k1001, 12)},
       false, {u(k1001, 12)}, last(k1001, 12, LastBar::Forming)},
      {"closed bar revised is sent again", last(k1000, 10, LastBar::Closed), {b(k1000, 9), b(k1001, 12)}, false,
       {c(k1000, 9), u(k1001, 12)}, last(k1001, 12, LastBar::Forming)},
      {"unchanged forming bar gives nothing", last(k1001, 12, LastBar::Forming), {b(k1001, 12)}, false, {},
       last(k1001, 12, LastBar::Forming)},
      {"unchanged forming bar that closes", last(k1001, 12, LastBar::Forming), {b(k1001, 12)}, true,
       {c(k1001, 12)}, last(k1001, 12, LastBar::Closed)},
      {"closed bar stays closed when revised", last(k1001, 12, LastBar::Closed), {b(k1001, 13)}, false,
       {c(k1001, 13)}, last(k1001, 13, LastBar::Closed)},
      {"stale batch", last(k1001, 12, LastBar::Forming), {b(k1000, 1)}, true, {},
       last(k1001, 12, LastBar::Forming)},
      {"older bars of a batch are skipped", last(k1001, 12, LastBar::Forming),
       {b(k1000, 1), b(k1001, 12), b(k1001 + 60000, 14)}, false, {c(k1001, 12), u(k1001 + 60000, 14)},
       last(k1001 + 60000, 14, LastBar::Forming)},
  };
  for (const auto& cs : cases) {
    LastBar l = cs.before;
    EXPECT_EQ(render(bars_to_stream_events(l, kBtc, Timeframe::M1, cs.batch, cs.newest_closed)), cs.events)
        << cs.name;
    EXPECT_EQ(l.bar, cs.after.bar) << cs.name;
    EXPECT_EQ(l.state, cs.after.state) << cs.name;
  }
}

TEST(StreamBarEvents, NanCountsAsAChange) {
  LastBar l = last(k1001, 12, LastBar::Forming);
  Bar n = b(k1001, 12);
  n.volume = std::numeric_limits<double>::quiet_NaN();
  auto events = bars_to_stream_events(l, kBtc, Timeframe::M1, std::vector<Bar>{n}, false);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::isnan(std::get<BarUpdated>(events[0]).bar.volume));
  // And again: NaN never equals the NaN stored.
  EXPECT_EQ(bars_to_stream_events(l, kBtc, Timeframe::M1, std::vector<Bar>{n}, false).size(), 1u);
}

}  // namespace
}  // namespace qx
