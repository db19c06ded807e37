/*
 * Pins the exact JSON text of quote facts, chart metadata and adjustment scales, and checks that a
 * history request compares by value. The JSON tests fill a record, write it and compare the result
 * with a literal, so a writer that changes key order or drops a null member fails even if the
 * values agree. Quote facts and chart metadata are also read back, both from text and through a
 * value tree. NaN serves as the number JSON has no spelling for, and null is expected in its
 * place.
 */
#include <gtest/gtest.h>

#include <limits>

#include "qx/model/adjustment_scale.hpp"
#include "qx/model/chart_meta.hpp"
#include "qx/model/history_request.hpp"
#include "qx/model/quote_facts.hpp"

namespace qx {
namespace {

// NaN compares unequal to itself, so a record that holds it is checked through its written text,
// or gets a finite number before it is compared with ==.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(QuoteFactsJson, EveryKeyAlwaysWritten) {
  QuoteFacts f;
  f.provider = "yahoo";
  f.session = SessionKind::PRE;
  f.marketClosed = true;
  f.regular = PricePoint{101.25, 1700000000000};
  // A point with no time keeps its object and writes "time":null, while a point that is itself
  // absent, such as dayBase, turns the whole member into null.
  f.extendedBase = PricePoint{100.0, std::nullopt};
  // Quote is absent and contracts is NaN; both come out as null, so the text can't tell them apart
  // afterwards.
  f.volume24h = Volume24h{1.5, std::nullopt, kNaN};
  f.dayLots = 12.0;
  f.delayMinutes = 15;
  f.requestMs = 230;
  f.error = "timeout";
  const std::string want =
      R"({"provider":"yahoo","session":"PRE","marketClosed":true,"regular":{"price":101.25,"time":1700000000000},)"
      R"("dayBase":null,"extendedBase":{"price":100.0,"time":null},"rollingBase":null,)"
      R"("volume24h":{"base":1.5,"quote":null,"contracts":null},"dayLots":12.0,"delayMinutes":15,"requestMs":230,)"
      R"("error":"timeout"})";
  std::string out;
  json::write_quote_facts_json(out, f);
  EXPECT_EQ(out, want);

  // Reading is not needed by the core, but the description reads its own text back;
  // a NaN unit comes back absent, which is what was written.
  auto back = json::from_json<QuoteFacts>(want);
  // Stops the test on failure, because the next line dereferences the result.
  ASSERT_TRUE(back);
  EXPECT_EQ(json::to_json(*back), want);
  auto tree = json::to_value(f);
  EXPECT_EQ(json::to_json(*json::from_value<QuoteFacts>(tree)), want);
  // A default record survives the tree as well: absent members become null and null reads back as
  // absent, so the second writing has the same twelve keys.
  EXPECT_EQ(json::to_json(*json::from_value<QuoteFacts>(json::to_value(QuoteFacts{}))),
            R"({"provider":"","session":null,"marketClosed":false,"regular":null,"dayBase":null,"extendedBase":null,)"
            R"("rollingBase":null,"volume24h":null,"dayLots":null,"delayMinutes":null,"requestMs":null,"error":null})");

  std::string members = "{";
  // The writer adds members and the commas between them to the string it was given. The braces
  // belong to the caller, so the opening one goes in before the first field and the closing one
  // after the last.
  json::ObjectWriter w(members);
  // The first two arguments land in rollingBase as price 1.0 and time 2, and the session becomes
  // CONTINUOUS; regular stays null.
  json::write_json_field_quote_facts(w, "facts", QuoteFacts::crypto(1.0, 2, std::nullopt, std::nullopt));
  json::write_json_field_opt_volume_24h(w, "v", std::nullopt);
  members += "}";
  EXPECT_EQ(members,
            R"({"facts":{"provider":"","session":"CONTINUOUS","marketClosed":false,"regular":null,"dayBase":null,)"
            R"("extendedBase":null,"rollingBase":{"price":1.0,"time":2},"volume24h":null,"dayLots":null,)"
            R"("delayMinutes":null,"requestMs":null,"error":null},"v":null})");
  std::string vol;
  json::write_volume24h_json(vol, Volume24h{std::nullopt, 2.0, 3.0});
  EXPECT_EQ(vol, R"({"base":null,"quote":2.0,"contracts":3.0})");
}

TEST(ChartMetaJson, NineKeysWithBands) {
  ChartMeta m;
  m.providerId = "binance";
  EXPECT_EQ(json::to_json(m),
            R"({"extendedVolumeIncomplete":false,"reportedVolumes":[],"sessionBands":[],"supportsExtendedHours":false,)"
            R"("fromCache":false,"deltaPending":false,"cacheNotice":null,"providerId":"binance","supportsWebsocket":false})");
  m.extendedVolumeIncomplete = true;
  // A pair is written as a two-element array, so these become [-1000,5.0] and
  // [1700000000000,null].
  m.reportedVolumes = {{-1000, 5.0}, {1700000000000, kNaN}};
  m.sessionBands = {{0, 0, SessionKind::PRE}, {10, 14, SessionKind::POST}};
  m.supportsExtendedHours = true;
  m.fromCache = true;
  m.deltaPending = true;
  m.cacheNotice = "cache:1700000000000";
  m.supportsWebsocket = true;
  const std::string want =
      R"({"extendedVolumeIncomplete":true,"reportedVolumes":[[-1000,5.0],[1700000000000,null]],"sessionBands":[)"
      R"({"startIndex":0,"endIndex":0,"kind":"PRE"},{"startIndex":10,"endIndex":14,"kind":"POST"}],)"
      R"("supportsExtendedHours":true,"fromCache":true,"deltaPending":true,"cacheNotice":"cache:1700000000000",)"
      R"("providerId":"binance","supportsWebsocket":true})";
  std::string out;
  json::write_chart_meta_json(out, m);
  EXPECT_EQ(out, want);

  // Round trip through the value tree and back to text (finite volumes only: a NaN is
  // written as null and is not a number when read).
  m.reportedVolumes[1].second = 7.5;
  auto back = json::from_value<ChartMeta>(json::to_value(m));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
  auto from_text = json::from_json<ChartMeta>(json::to_json(m));
  ASSERT_TRUE(from_text);
  EXPECT_EQ(*from_text, m);

  std::string band;
  json::write_session_band_json(band, SessionBand{3, 4, SessionKind::OVERNIGHT});
  EXPECT_EQ(band, R"({"startIndex":3,"endIndex":4,"kind":"OVERNIGHT"})");
  std::string list = "{";
  json::ObjectWriter w(list);
  // An empty list is written as [], not as null.
  json::write_json_field_session_band_list(w, "sessionBands", {});
  list += "}";
  EXPECT_EQ(list, R"({"sessionBands":[]})");
  // A band can also be read from an array by position, so [1,2] fails for its length and not for
  // its type. Column 5 is the closing bracket, where the third element was found missing.
  EXPECT_EQ(json::from_json<SessionBand>("[1,2]").error().text(),
            "invalid length 2, expected struct SessionBand with 3 elements at line 1 column 5");
}

TEST(AdjustmentScaleJson, FactorOrHistory) {
  std::string out;
  json::write_adjustment_scale_json(out, AdjustmentScale::factor(1.0));
  EXPECT_EQ(out, "1.0");
  // A NaN factor and an absent scale give the same text, null.
  EXPECT_EQ(json::to_json(AdjustmentScale::factor(kNaN)), "null");
  EXPECT_EQ(json::to_json(std::optional<AdjustmentScale>{}), "null");
  EXPECT_EQ(json::to_value(AdjustmentScale::factor(0.5)), json::JsonValue::from_f64(0.5));

  TargetedDrawingBasisHistory h;
  h.through = 1700000000000;
  h.basis = std::nullopt;
  h.forward = DrawingPriceBasis{2.0, -1.0};
  h.raw = {DatedDrawingBasis{0, DrawingPriceBasis{1.0, 0.0}}};
  h.precision = 2;
  std::string text = json::to_json(AdjustmentScale::history(h));
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // check. What follows forward is left open, apart from precision below.
  EXPECT_EQ(text.rfind(R"({"through":1700000000000,"basis":null,"forward":{"scale":2.0,"offset":-1.0},)", 0), 0u) << text;
  EXPECT_NE(text.find(R"("precision":2})"), std::string::npos) << text;
  // The value tree gives its keys in ascending order, so basis leads, while the direct writer
  // above begins with through.
  EXPECT_EQ(json::to_json_text(json::to_value(AdjustmentScale::history(h))).rfind(R"({"basis":null,)", 0), 0u);
}

TEST(HistoryRequest, IsAPlainValue) {
  HistoryRequest a{*SymbolId::parse("US:NASDAQ:NVDA"), Timeframe::M5, 500, std::nullopt, 1700000000000};
  HistoryRequest b = a;
  EXPECT_EQ(a, b);
  // Changing one field of the copy is enough to make the two requests differ.
  b.start = 0;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace qx
