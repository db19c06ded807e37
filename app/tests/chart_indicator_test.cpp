// Indicator computation, earlier pages and their payloads, through the dispatcher.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "chart_test_kit.hpp"
#include "charts/chart_page.hpp"
#include "page_wire.hpp"

namespace qx::test {
namespace {

using Kind = platform::Reply::Kind;

// These are the inner members of a JSON object, with no braces. Callers put "{" in front and go on
// with a comma, the limit and the session key.
const std::string kSymbol = R"("symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":"1m")";

TEST_F(ChartFixture, IndicatorSeriesKeepRequestOrderWithoutDuplicates) {
  script_bars(minutes(kT0, 40));
  load("w1:p1");
  // Three specs go in, and the repeated SMA must add nothing: one SMA series plus MACD's dif, dea
  // and hist make the four counted below, in the order the kinds were first asked for.
  auto r = reply("compute_chart_indicators",
                 R"({"sessionKey":"w1:p1","specs":[{"kind":"SMA","params":{"period":5}},)"
                 R"({"kind":"MACD","params":{}},{"kind":"SMA","params":{"period":5}}]})");
  ASSERT_EQ(r.kind, Kind::Binary) << r.body;
  const auto s = read_series(r.body);
  EXPECT_EQ(s.bars, 40u);
  EXPECT_EQ(s.series, 4u);
  EXPECT_EQ(s.revision, 0u);
  EXPECT_EQ(s.directory,
            R"([{"specHash":"sma_5_close","outputKey":"value","valueRef":"indicator:sma_5_close:value"},)"
            R"({"specHash":"macd_12_26_9","outputKey":"dif","valueRef":"indicator:macd_12_26_9:dif"},)"
            R"({"specHash":"macd_12_26_9","outputKey":"dea","valueRef":"indicator:macd_12_26_9:dea"},)"
            R"({"specHash":"macd_12_26_9","outputKey":"hist","valueRef":"indicator:macd_12_26_9:hist"}])");
  // SMA(5) of closes 100, 101, ...: NaN for four bars, then the middle of the window.
  EXPECT_TRUE(std::isnan(s.value(0, 3)));
  EXPECT_EQ(s.value(0, 4), 102.0);
  // The window at index 4 covers closes 100 to 104, so the mean is 102; at index 39 it covers 135
  // to 139, so 137.
  EXPECT_EQ(s.value(0, 39), 137.0);

  // Bad parameters fail before the session is looked at; unknown custom ids are left out.
  EXPECT_EQ(reply("compute_chart_indicators", R"({"sessionKey":"w1:p1","specs":[{"kind":"CUSTOM:nope","params":{}}]})")
                .kind,
            Kind::Binary);
  // An empty spec list is still a good request: the answer stays binary and reports the session's
  // 40 bars with no series.
  auto empty = reply("compute_chart_indicators", R"({"sessionKey":"w1:p1","specs":[]})");
  ASSERT_EQ(empty.kind, Kind::Binary);
  EXPECT_EQ(read_series(empty.body).series, 0u);
  EXPECT_EQ(read_series(empty.body).bars, 40u);
}

// Each row pins one answer, compared as JSON text. An RS period of 0 still asks for 6 bars, an SMC
// swing of 5 gives 200 and one of 20 gives 260, while an unknown custom id asks for none instead
// of failing.
TEST_F(ChartFixture, WarmupFollowsTheKindTable) {
  struct Case {
    const char* specs;
    const char* answer;
  };
  const Case cases[] = {
      {"[]", "0"},
      {R"([{"kind":"SMA","params":{"period":20}}])", "25"},
      {R"([{"kind":"SMA","params":{"period":20}},{"kind":"EMA","params":{"period":50}}])", "220"},
      {R"([{"kind":"OBV","params":{}}])", "5000"},
      {R"([{"kind":"SMC","params":{"swingLength":5}}])", "200"},
      {R"([{"kind":"SMC","params":{"swingLength":20}}])", "260"},
      {R"([{"kind":"RS","params":{"maPeriod":0}}])", "6"},
      {R"([{"kind":"CUSTOM:unknown","params":{}}])", "0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call("indicator_warmup_bars", std::string(R"({"specs":)") + c.specs + "}"), c.answer) << c.specs;
}

// A pane's indicators and the warm-up, sent right behind a save or a deletion of a stored
// formula, read what the page stored before them.
TEST_F(ChartFixture, IndicatorsReadTheFormulasThePageStoredBeforeThem) {
  script_bars(minutes(kT0, 40));
  load("w1:p1");
  using Sent = std::pair<std::string, std::string>;
  // Each save files its record under the id "c", the one the reads name as CUSTOM:c, so a later
  // save stands in for the earlier one. The source is pasted into the JSON unescaped, so it must
  // hold no quotes or backslashes.
  const auto save = [](const std::string& source) {
    return Sent{"save_custom_indicator",
                R"({"record":{"id":"c","name":"C","shortName":"","placement":"MAIN","source":")" + source + R"("}})"};
  };
  const Sent drop{"delete_custom_indicator", R"({"id":"c"})"};
  const Sent warmup{"indicator_warmup_bars", R"({"specs":[{"kind":"CUSTOM:c","params":{}}]})"};
  const Sent compute{"compute_chart_indicators", R"({"sessionKey":"w1:p1","specs":[{"kind":"CUSTOM:c","params":{}}]})"};
  // The row order matters, because each row starts from what the row before it stored. A read that
  // ran ahead of its write would give the older answer: 20 would come back as 500, "0 series" as
  // "1 series", and the last 0 as 20. Reordered rows could pass without proving any order.
  const struct {
    Sent write, read;
    std::string answer;  // of the read: its JSON, or how many series it computed
  } cases[] = {
      {save("X : OBV"), warmup, "500"},
      {save("X : CLOSE"), warmup, "20"},
      {drop, compute, "0 series"},
      {save("X : CLOSE"), compute, "1 series"},
      {drop, warmup, "0"},
  };
  std::uint64_t next = 900000;
  for (const auto& c : cases) {
    std::vector<std::uint64_t> ids;
    {
      PageWire wire(h.app, h.dispatcher);
      // The write is held back while the read is sent behind it. Without an order between the two
      // on this page's lane, the read could finish first and answer from the old formula.
      ids = wire.send_first_held({c.write, c.read}, page, next, app::LaneKey{page->serial(), "custom-indicators", ""});
    }
    // The write has to succeed before the read's answer means anything, so a refused save or
    // deletion stops the test here.
    ASSERT_EQ(page->wait(ids[0]).kind, Kind::Json) << page->wait(ids[0]).body;
    const auto r = page->wait(ids[1]);
    // A computed answer is binary and is boiled down to its series count; the warm-up is JSON and
    // is compared as it stands. An error body also lands in the second form, so a mismatch shows
    // its text.
    const auto got = r.kind == Kind::Binary ? std::to_string(read_series(r.body).series) + " series" : r.body;
    EXPECT_EQ(got, c.answer) << c.write.first << " " << c.write.second << ", then " << c.read.first;
  }
}

TEST_F(ChartFixture, EarlierPageWithoutIndicatorsIsAPrefixOfBarsOnly) {
  // The pane holds the newest 20 minutes; the source then serves the 10 before them.
  script_bars(minutes(kT0 + 10 * kMin, 20, 110.0));
  load("w1:p1");
  // The source's bars are swapped only after the load, so the pane keeps its 20 newest minutes and
  // the fetch finds the 10 older ones.
  script_bars(minutes(kT0, 10));
  auto r = reply("fetch_earlier_chart_page", "{" + kSymbol + R"(,"limit":10,"sessionKey":"w1:p1"})");
  ASSERT_EQ(r.kind, Kind::Binary) << r.body;
  const auto p = read_page(r.body);
  EXPECT_EQ(p.reason, 0u);
  EXPECT_EQ(p.flags, 1u);
  // The boundary is the oldest bar the pane held before the fetch, one minute after the newest bar
  // of this page.
  EXPECT_EQ(p.before, kT0 + 10 * kMin);
  EXPECT_TRUE(p.indicators.empty());
  const auto bars = read_bars(p.bars);
  ASSERT_EQ(bars.count, 10u);
  EXPECT_EQ(bars.times.front(), static_cast<double>(kT0));
  EXPECT_EQ(bars.flags, 3u);
  // Searching backwards from position 0 can match only at the very start, so this checks how the
  // metadata begins.
  EXPECT_EQ(p.meta.rfind(R"({"extendedVolumeIncomplete":false,)", 0), 0u) << p.meta;
  // The session grew: the snapshot now holds all 30.
  EXPECT_EQ(read_bars(reply("snapshot_session_bars", R"({"sessionKey":"w1:p1"})").body).count, 30u);
}

TEST_F(ChartFixture, EarlierPageSendsTheChangedHeadOfEachColumn) {
  script_bars(minutes(kT0 + 10 * kMin, 20, 110.0));
  load("w1:p1");
  // The compute must come before the fetch: it is what gives the session a column to extend. In
  // the test above nothing was computed, and the indicator part came back empty.
  ASSERT_EQ(reply("compute_chart_indicators", R"({"sessionKey":"w1:p1","specs":[{"kind":"SMA","params":{"period":3}}]})")
                .kind,
            Kind::Binary);
  script_bars(minutes(kT0, 10));
  auto r = reply("fetch_earlier_chart_page", "{" + kSymbol + R"(,"limit":10,"sessionKey":"w1:p1"})");
  ASSERT_EQ(r.kind, Kind::Binary) << r.body;
  const auto p = read_page(r.body);
  EXPECT_EQ(p.flags, 1u);
  const auto cols = read_indicator_page(p.indicators);
  ASSERT_EQ(cols.size(), 1u);
  // The 10 new bars plus the two old values that a 3-bar window now fills in.
  const auto s = read_series(cols[0]);
  EXPECT_EQ(s.bars, 12u);
  EXPECT_EQ(s.directory, R"([{"specHash":"sma_3_close","outputKey":"value","valueRef":"indicator:sma_3_close:value"}])");
  EXPECT_TRUE(std::isnan(s.value(0, 1)));
  EXPECT_EQ(s.value(0, 2), 101.0);
  // Index 10 is the pane's former first bar: its window is now 108, 109, 110. Index 11 averages
  // 109, 110, 111. The old bars after these already had full windows, so their values did not
  // change and are not sent.
  EXPECT_EQ(s.value(0, 10), 109.0);
  EXPECT_EQ(s.value(0, 11), 110.0);
}

TEST_F(ChartFixture, EmptyPagesCarryTheReason) {
  script_bars(minutes(kT0, 5));
  load("w1:p1");
  // The pane needs bars to have a session at all, so the source is emptied only after the load.
  script_bars({});
  auto r = reply("fetch_earlier_chart_page", "{" + kSymbol + R"(,"limit":10,"sessionKey":"w1:p1"})");
  ASSERT_EQ(r.kind, Kind::Binary) << r.body;
  ASSERT_EQ(r.body.size(), 48u);
  EXPECT_EQ(read_page(r.body).reason, 5u);
  // The hub serves through the instance built from the provider's settings.
  auto active = h.hub()->resolve_adapter(*SymbolId::parse("CRYPTO:FAKEX:BTCUSDT"));
  ASSERT_TRUE(active.has_value());
  // The source is still empty here; the notice alone turns the reason from 5 into 1. The cast
  // result is used directly, so the resolved adapter has to be the fake one.
  std::dynamic_pointer_cast<hubtest::FakeAdapter>(*active)->edge_notice = "start";
  EXPECT_EQ(read_page(reply("fetch_earlier_chart_page", "{" + kSymbol + R"(,"limit":10,"sessionKey":"w1:p1"})").body)
                .reason,
            1u);
  // Another timeframe than the pane's: the session does not match.
  EXPECT_EQ(read_page(reply("fetch_earlier_chart_page",
                            R"({"symbolId":"CRYPTO:FAKEX:BTCUSDT","timeframe":"5m","limit":10,"sessionKey":"w1:p1"})")
                          .body)
                .reason,
            4u);
}

// ---- payloads -------------------------------------------------------------------------------

using app::charts::IndicatorColumn;

// The columns share one spec hash and differ by key, which also ends the value reference: "sma"
// gives "indicator:sma_3_close:sma".
IndicatorColumn column(std::string key, std::vector<double> values) {
  return IndicatorColumn{"sma_3_close", key, "indicator:sma_3_close:" + key, std::move(values)};
}

std::string as_string(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(ChartPagePayloads, IndicatorPageSizesAndPrefixDiff) {
  // No columns at all is a success with an empty payload, not a missing result.
  EXPECT_TRUE(app::charts::build_indicator_page({}, {}, 0, 0, false, 0)->empty());

  const double nan = std::nan("");
  // The pages below have 2 new bars in front of these 4, so old index i is compared with new index
  // i + 2.
  const std::vector<double> old_values{nan, 5, 6, 7};
  struct Case {
    const char* what;
    std::vector<double> now;
    bool prefix;
    std::uint32_t sent;
  };
  // In the first row the old NaN meets a NaN at index 2 and must count as unchanged, although NaN
  // never equals itself; otherwise 3 values would go out instead of 2. In the second row 4
  // replaces that NaN, so the head runs through index 2. In the third row the change is at index
  // 5, so all 6 go.
  const Case cases[] = {
      {"unchanged old part sends the new bars", {1, 2, nan, 5, 6, 7}, true, 2},
      {"a changed old value extends the head to it", {1, 2, 4, 5, 6, 7}, true, 3},
      {"a change at the end sends everything", {1, 2, nan, 5, 6, 8}, true, 6},
      {"without prefix mode everything", {1, 2, nan, 5, 6, 7}, false, 6},
      // A defective column shorter than the page must not be read past its end.
      {"a column shorter than the page", {1}, true, 6},
  };
  for (const auto& c : cases) {
    auto page = app::charts::build_indicator_page({column("sma", old_values)}, {column("sma", c.now)}, 2, 6, c.prefix, 3);
    ASSERT_TRUE(page.has_value()) << c.what;
    const auto cols = read_indicator_page(as_string(*page));
    ASSERT_EQ(cols.size(), 1u) << c.what;
    EXPECT_EQ(read_series(cols[0]).bars, c.sent) << c.what;
    EXPECT_EQ(read_series(cols[0]).revision, 3u) << c.what;
    // The eight bytes at offset 8 hold the byte length of the first column's payload.
    EXPECT_EQ(le64(as_string(*page), 8), cols[0].size()) << c.what;
  }
  // A newly added column has no previous form: it is sent whole even in prefix mode.
  auto fresh = app::charts::build_indicator_page({}, {column("sma", {1, 2, 3, 4, 5, 6})}, 2, 6, true, 0);
  EXPECT_EQ(read_series(read_indicator_page(as_string(*fresh))[0]).bars, 6u);
}

TEST(ChartPagePayloads, EmptyAnswersAndCompression) {
  const auto empty = app::charts::empty_chart_page_answer(true, ChartPageReason::NoEarlierBars);
  EXPECT_EQ(empty.size(), 48u);
  EXPECT_EQ(app::charts::empty_chart_page_answer(false, ChartPageReason::NoSession).size(), 16u);

  std::vector<std::uint8_t> page(8193, 7);
  const auto z = app::charts::deflate_zlib(page);
  ASSERT_TRUE(z.has_value());
  EXPECT_LT(z->size(), page.size());
  EXPECT_EQ((*z)[0], 0x78);  // zlib header, deflate with a 32K window
  // The zlib format requires the first two bytes, read as a big-endian number, to be a multiple of
  // 31: 0x789C, for example, is 30876, or 31 times 996.
  EXPECT_EQ((((*z)[0] << 8) | (*z)[1]) % 31, 0);
}

// The front end's decoder tests read these files; they are rewritten with
// QX_WRITE_GOLDEN=1 and otherwise must stay byte for byte what the core writes.
void check_golden(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::string path = std::string(QX_SOURCE_DIR) + "/web/chart-engine/fixtures/" + name;
  // Only the variable's presence counts, so QX_WRITE_GOLDEN=0 rewrites the files too. The output
  // stream closes at the end of this block, before the file is opened again for reading.
  if (std::getenv("QX_WRITE_GOLDEN") != nullptr) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
  }
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> stored{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A file that can't be opened and one with no bytes both end here. The assertion leaves only
  // this helper, so the caller still checks its remaining files.
  ASSERT_FALSE(stored.empty()) << "missing golden file " << path;
  EXPECT_EQ(stored, bytes) << name;
}

TEST(ChartPagePayloads, GoldenFilesForTheFrontEnd) {
  const double nan = std::nan("");
  std::vector<Bar> bars;
  for (int i = 0; i < 4; ++i) bars.push_back(bar_t(kT0 + i * kMin, 100.0 + i));
  const auto qxb = *encode_bars_payload_with_revision(bars, 5);
  // The former page has only the SMA column, so one file covers both forms: SMA changes at index 2
  // and sends 3 values, while RSI is new and sends all 6.
  const std::vector<IndicatorColumn> prev{column("sma", {nan, 5, 6, 7})};
  const std::vector<IndicatorColumn> now{column("sma", {1, 2, 4, 5, 6, 7}),
                                         IndicatorColumn{"rsi_14_close", "rsi", "indicator:rsi_14_close:rsi",
                                                         {50, 51, 52, 53, 54, 55}}};
  const auto qxc = *app::charts::build_indicator_page(prev, now, 2, 6, true, 5);
  check_golden("indicator_page_prefix.qxc1", qxc);
  // The metadata is filled in so that its encoding is part of the compared bytes as well.
  ChartMeta meta;
  meta.providerId = "binance";
  meta.sessionBands = {SessionBand{0, 1, SessionKind::PRE}};
  meta.reportedVolumes = {{kT0, 12.5}};
  check_golden("chart_page_prefix.qxp1", app::charts::encode_chart_page_answer(
                                             qxb, qxc, 1, kT0 + 4 * kMin, ChartPageReason::EarlierBars, &meta));
  check_golden("chart_page_empty_reason5.qxp1",
               app::charts::empty_chart_page_answer(true, ChartPageReason::NoEarlierBars));
}

}  // namespace
}  // namespace qx::test
