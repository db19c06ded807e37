/*
 * Tests how the adapter compares the native, backward-adjusted and forward-adjusted daily series
 * of a share and derives linear rules between them. The fixture's handler picks a series by the
 * request's fqt value and builds the reply from the days a test lists, or hands the request to
 * custom when that is set. A test therefore fills in its data first and then calls verify, which
 * runs the whole comparison through the adapter. The line fitting is also tested directly, without
 * requests.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "eastmoney_cn_service.hpp"

namespace qx::adapters {
namespace {

using test::em_row;
using test::query_value;
using test::sh_ms;

const SymbolId kMoutai = *SymbolId::parse("CN:SSE:600519");

// One day's prices in the three series; volumes are the native one unless given.
struct Day {
  std::string date;
  double native;
  double back;
  double forward;
  double back_volume = 100;
  double forward_volume = 100;
};

// A base of 10 gives open 10, close 10.5, high 11 and low 9.5.
std::string row_of(const std::string& date, double base, double volume) {
  // Open, close, high and low in proportion to the day's base price, so that a series
  // scaled by a split keeps every field scaled.
  return em_row(date, base, base * 1.05, base * 1.1, base * 0.95, volume);
}

// Rows go into the JSON unescaped, so they must not contain quotes. Without a decimal the field is
// left out, and no rows give an empty array, which differs from the null data used elsewhere.
std::string body(const std::vector<std::string>& rows, std::optional<int> decimal) {
  std::string out = R"({"data":{)";
  if (decimal) out += R"("decimal":)" + std::to_string(*decimal) + ",";
  out += R"("klines":[)";
  for (std::size_t i = 0; i < rows.size(); ++i) out += (i ? ",\"" : "\"") + rows[i] + "\"";
  return out + "]}}";
}

class EmCnDrawingHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    svc.on([this](const test::RecordedRequest& r) {
      std::lock_guard lock(m);
      const std::string fqt = *query_value(r.target, "fqt");
      // Read before custom is consulted, so a request answered by custom must carry fqt too.
      if (custom) return custom(r);
      std::vector<std::string> rows;
      for (const Day& d : days) {
        if (fqt == "0") rows.push_back(row_of(d.date, d.native, 100));
        else if (fqt == "2") rows.push_back(row_of(d.date, d.back, d.back_volume));
        else rows.push_back(row_of(d.date, d.forward, d.forward_volume));
      }
      // Drops the newest native day, leaving that series one row shorter than the two adjusted
      // ones.
      if (fqt == "0" && short_native && !rows.empty()) rows.pop_back();
      return test::ok(body(rows, 2));
    });
  }
  // Errors pass through unchanged so that tests can compare them exactly. A successful answer with
  // an empty optional counts as a test failure.
  MarketResult<DrawingBasisHistory> verify() {
    auto a = svc.adapter();
    auto answer = test::block_on(a->verify_native_price_history(kMoutai, RequestPriority::High));
    if (!answer) return tl::unexpected(answer.error());
    EXPECT_TRUE(answer->has_value());
    return **answer;
  }

  test::EastmoneyService svc;
  std::mutex m;
  std::vector<Day> days;
  bool short_native = false;
  std::function<std::string(const test::RecordedRequest&)> custom;
};

TEST_F(EmCnDrawingHistory, NoCorporateActionIsOneIdentitySegment) {
  days = {{"2024-03-04", 10, 10, 10}, {"2024-03-05", 12, 12, 12}, {"2024-03-06", 14, 14, 14}};
  auto h = verify();
  ASSERT_TRUE(h) << h.error().debug();
  ASSERT_EQ(h->raw.size(), 1u);
  EXPECT_EQ(h->raw[0], (DatedDrawingBasis{sh_ms(2024, 3, 4), DrawingPriceBasis{1, 0}}));
  EXPECT_EQ(h->forward, (DrawingPriceBasis{1, 0}));
  EXPECT_TRUE(h->forward_quotes.empty());
  EXPECT_EQ(h->precision, 2u);
  // The end is the last day's 09:30 bar time, whereas segments start at midnight of their first
  // day.
  EXPECT_EQ(h->through, sh_ms(2024, 3, 6, 9, 30));
  // Three requests of one page, each for 5000 daily rows from the open end.
  const auto targets = svc.targets();
  ASSERT_EQ(targets.size(), 3u);
  for (const auto& t : targets) {
    EXPECT_EQ(query_value(t, "klt"), "101");
    EXPECT_EQ(query_value(t, "lmt"), "5000");
    EXPECT_EQ(query_value(t, "end"), "20500101");
  }
}

TEST_F(EmCnDrawingHistory, OneSplitMakesTwoSegments) {
  // A two-for-one split before 7 March: native prices halve, the backward-adjusted series
  // keeps the old level and the forward-adjusted one the new.
  days = {{"2024-03-04", 10, 10, 5}, {"2024-03-05", 12, 12, 6}, {"2024-03-06", 14, 14, 7},
          {"2024-03-07", 6, 12, 6},  {"2024-03-08", 7, 14, 7}};
  auto h = verify();
  ASSERT_TRUE(h) << h.error().debug();
  ASSERT_EQ(h->raw.size(), 2u);
  EXPECT_EQ(h->raw[0], (DatedDrawingBasis{sh_ms(2024, 3, 4), DrawingPriceBasis{1, 0}}));
  EXPECT_EQ(h->raw[1].from, sh_ms(2024, 3, 7));
  // Native price is backward price times scale plus offset: 12 x 0.5 = 6 on 7 March. Before that
  // day both series are equal, hence the identity in the first segment.
  EXPECT_DOUBLE_EQ(h->raw[1].basis.scale, 0.5);
  EXPECT_NEAR(h->raw[1].basis.offset, 0, 1e-9);
  // A single forward rule covers both sides of the split: backward 10 becomes 5 on 4 March, and 12
  // becomes 6 on 7 March.
  EXPECT_DOUBLE_EQ(h->forward.scale, 0.5);
  EXPECT_TRUE(h->forward_quotes.empty());
}

TEST_F(EmCnDrawingHistory, ADayOneTickOffTheForwardRuleIsQuoted) {
  // On 5 March the forward series reports its open a tick above the backward one; the
  // volumes differ, so only the opens pair up that day.
  days = {{"2024-03-04", 10, 10, 10}, {"2024-03-05", 12, 12, 12.01, 100, 99}, {"2024-03-06", 14, 14, 14}};
  auto h = verify();
  ASSERT_TRUE(h) << h.error().debug();
  // The odd tick does not bend the rule, which stays the identity; the day is listed as an
  // exception instead.
  EXPECT_EQ(h->forward, (DrawingPriceBasis{1, 0}));
  ASSERT_EQ(h->forward_quotes.size(), 1u);
  EXPECT_EQ(h->forward_quotes[0].first, sh_ms(2024, 3, 5));
  ASSERT_EQ(h->forward_quotes[0].second.size(), 1u);
  // The forward price comes first in the pair, the backward one second.
  EXPECT_EQ(h->forward_quotes[0].second[0], (QuotedPricePair{12.01, 12}));
}

TEST_F(EmCnDrawingHistory, AFullPageAsksForTheDaysBeforeIt) {
  std::vector<std::string> full;
  const date::sys_days first = date::sys_days{date::year{2000} / 1 / 1};
  for (int i = 0; i < 5000; ++i) {
    const date::year_month_day ymd{first + date::days{i}};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    full.push_back(row_of(text, 10, 100));
  }
  custom = [&](const test::RecordedRequest& r) {
    // Only the open-ended first request gets rows. The null reply to the next one ends the paging
    // without failing the verification, unlike in the probe.
    if (query_value(r.target, "end") == "20500101") return test::ok(body(full, 3));
    return test::ok(R"({"data":null})");
  };
  auto h = verify();
  ASSERT_TRUE(h) << h.error().debug();
  const auto targets = svc.targets();
  // Exactly 5000 rows may mean that more exist, so each of the three series asks once more, ending
  // on the day before its first row, 2000-01-01. These second requests follow all three first
  // ones.
  ASSERT_EQ(targets.size(), 6u);
  for (std::size_t i = 3; i < 6; ++i) EXPECT_EQ(query_value(targets[i], "end"), "19991231");
  // The precision is the last page's: no data counts as 2 decimals.
  EXPECT_EQ(h->precision, 2u);
  EXPECT_EQ(h->raw.size(), 1u);
  // Rows run over calendar days without gaps, so the last one lies 4999 days after 1 January 2000.
  EXPECT_EQ(h->through, sh_ms(2013, 9, 8, 9, 30));
}

// A missing native day and three empty series both end in the same verification error. An HTTP
// failure keeps its own message, so callers can tell an unreachable source from inconsistent data.
TEST_F(EmCnDrawingHistory, SeriesThatDisagreeCannotBeVerified) {
  const MarketError unverified = MarketError::parse("Cannot verify the native A-share drawing price history");
  days = {{"2024-03-04", 10, 10, 10}, {"2024-03-05", 11, 11, 11}};
  short_native = true;
  EXPECT_EQ(verify().error(), unverified);
  short_native = false;
  days.clear();
  EXPECT_EQ(verify().error(), unverified);
  custom = [](const test::RecordedRequest&) { return test::http_reply(503, "{}"); };
  EXPECT_EQ(verify().error(), MarketError::network("Market API returned HTTP 503 Service Unavailable"));
}

TEST(EmCnPriceBasisFit, FitsWithinTheToleranceOrNot) {
  const std::vector<std::pair<double, double>> exact = {{10, 20}, {11, 22}, {12, 24}};
  auto rule = fit_linear_price_basis(exact, 0.01);
  ASSERT_TRUE(rule);
  EXPECT_NEAR(rule->scale, 2, 1e-6);
  EXPECT_NEAR(rule->offset, 0, 0.01);
  // The first two pairs call for 12 at the third, but it holds 20, and no straight line comes
  // within 0.01 of all three.
  const std::vector<std::pair<double, double>> bent = {{10, 10}, {11, 11}, {12, 20}};
  EXPECT_FALSE(fit_linear_price_basis(bent, 0.01));
  // One pair cannot determine both scale and offset; with equal prices the answer is the identity.
  const std::vector<std::pair<double, double>> one = {{10, 10}};
  EXPECT_EQ(fit_linear_price_basis(one, 0.01), (DrawingPriceBasis{1, 0}));
}

}  // namespace
}  // namespace qx::adapters
