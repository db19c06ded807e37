// Studies from the local bridge: the settings row that decides, the request with its
// query and key, the answers to each status, and the cleaning that bounds whatever the
// bridge sends.
#include <cmath>
#include <limits>

#include "../../libs/adapters/tests/loopback_server.hpp"
#include "sources_kit.hpp"

namespace qx::app {
namespace {

using test::quoted;

// The answer when no enabled bridge serves the symbol's market: the endpoint is null, and both
// lists are present but empty.
constexpr std::string_view kEmptyOff = R"({"enabled":false,"endpoint":null,"studies":[],"markers":[]})";

// The answer of an enabled bridge with nothing to draw. It names the address after cleaning, so
// callers pass it without trailing slashes.
std::string empty_on(const std::string& endpoint) {
  return R"({"enabled":true,"endpoint":")" + endpoint + R"(","studies":[],"markers":[]})";
}

class BridgeStudiesCommand : public test::SourcesFixture {
 protected:
  // Writes straight to the store, past the trimming and the refusals of update_provider_config.
  // That is how the tests below get padded keys, blank addresses and a remote host into a row. A
  // failed ASSERT_TRUE here ends only this helper, not the test that called it.
  void save_row(const std::string& provider, bool enabled, std::optional<std::string> endpoint,
                std::optional<std::string> key = std::nullopt) {
    storage::ProviderSettings s;
    s.provider_id = provider;
    s.enabled = enabled;
    s.endpoint_url = std::move(endpoint);
    s.api_key = std::move(key);
    ASSERT_TRUE(h.app.objects().store.get()->save_provider_config(s).has_value());
  }
  // Both values are pasted into the JSON text unescaped, so they must not contain quotes or
  // backslashes.
  std::string fetch(const std::string& symbol, const std::string& timeframe = "1h") {
    return call("fetch_bridge_studies", R"({"symbol":")" + symbol + R"(","timeframe":")" + timeframe + R"("})");
  }
};

TEST_F(BridgeStudiesCommand, WithoutAnEnabledBridgeOfTheMarketNothingIsAsked) {
  auto server = test::http_server([](const test::RecordedRequest&) { return test::http_reply(200, "{}"); });
  EXPECT_EQ(fetch("US:nasdaq:aapl"), kEmptyOff);
  // Neither row may lead to a request: the enabled one belongs to the crypto market, and the one
  // for US is switched off although it has a working address.
  save_row("bridge-crypto", true, server->base());
  save_row("bridge-us", false, server->base());
  EXPECT_EQ(fetch("US:NASDAQ:AAPL"), kEmptyOff);
  EXPECT_TRUE(server->requests().empty());
  // A symbol that cannot be parsed is an error, not the switched-off answer.
  auto bad = fetch("not a symbol");
  EXPECT_EQ(bad.rfind("\"invalid symbol: ", 0), 0u) << bad;
}

TEST_F(BridgeStudiesCommand, AsksTheStoredLoopbackAddressWithTheTrimmedKey) {
  auto server = test::http_server([](const test::RecordedRequest&) { return test::http_reply(200, "{}"); });
  // The slashes and the blanks are stored as they are, so it is the fetch that has to clean them
  // before it builds the URL and the header.
  save_row("bridge-us", true, server->base() + "//", "  bridge-token  ");
  EXPECT_EQ(fetch(" US:nasdaq:brk-b ", "  1h "), empty_on(server->base()));
  save_row("bridge-cn", true, server->base(), "   ");
  EXPECT_EQ(fetch("CN:SSE:600519", "weird tf"), empty_on(server->base()));
  const auto got = server->requests();
  ASSERT_EQ(got.size(), 2u);
  // The symbol is sent in its parsed form, trimmed and with the exchange and code in capitals.
  // Colons are escaped as %3A and the hyphen stays; in the second request the blank inside the
  // timeframe becomes a plus sign.
  EXPECT_EQ(got[0].target, "/studies?symbol=US%3ANASDAQ%3ABRK-B&timeframe=1h");
  EXPECT_EQ(got[0].header("Authorization"), std::optional<std::string>("Bearer bridge-token"));
  EXPECT_EQ(got[0].header("User-Agent"), std::optional<std::string>("Orvex-Bridge-Studies/0.1"));
  EXPECT_EQ(got[1].target, "/studies?symbol=CN%3ASSE%3A600519&timeframe=weird+tf");
  // A key of blanks counts as no key, so the header is left out entirely and not sent with an
  // empty token.
  EXPECT_FALSE(got[1].header("Authorization"));
}

// A chart's studies are requests to the bridge like its bars and quotes: each takes a
// token of the one bucket the bridge is promised, and a bridge that refused them for load
// is left alone for its back-off, its bars included.
TEST_F(BridgeStudiesCommand, StudiesDrawOnTheBridgesOwnBucket) {
  // Atomic because the reply handler reads it while serving a request and the test changes it
  // between requests.
  std::atomic<int> status{200};
  auto server = test::http_server([&](const test::RecordedRequest&) { return test::http_reply(status.load(), "{}"); });
  save_row("bridge-us", true, server->base());
  auto limiter = h.hub()->providers().rate_limiter("bridge-us");
  ASSERT_TRUE(limiter);
  // Refilling nothing until long after the test: every token is counted.
  const auto frozen = adapters::SteadyClock::now() + std::chrono::hours(1);
  const double full = limiter->tokens_at(frozen);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fetch("US:NASDAQ:AAPL"), empty_on(server->base()));
  EXPECT_EQ(server->requests().size(), 3u);
  // Both readings use the same instant, so their difference is what the fetches took: three calls,
  // three tokens.
  EXPECT_EQ(limiter->tokens_at(frozen), full - 3.0);

  status = 429;
  EXPECT_EQ(fetch("US:NASDAQ:AAPL"), quoted("Bridge /studies HTTP 429 Too Many Requests"));
  // A value here means that the 429 has started the back-off on the same limiter.
  EXPECT_TRUE(limiter->remaining().has_value());
}

TEST_F(BridgeStudiesCommand, AnswersEachKindOfReply) {
  // The handler reads both through references. They are changed only between fetches, when no
  // request is being served.
  int status = 200;
  std::string body;
  auto server = test::http_server([&](const test::RecordedRequest&) { return test::http_reply(status, body); });
  save_row("bridge-us", true, server->base());
  struct Case {
    int status;
    std::string body, answer;
  };
  // 404 and 405 are taken as a bridge that offers no studies, which is an empty answer and no
  // error; 201 is read just like 200. The last case shows the defaults filled in: colour #22d3ee,
  // line width 1.5, side LONG, and null for a missing plot type or marker colour. No case uses
  // 429, whose back-off would reach into the cases after it.
  const std::vector<Case> cases = {
      {404, "{}", empty_on(server->base())},
      {405, "", empty_on(server->base())},
      {401, "", quoted("Bridge /studies HTTP 401 Unauthorized")},
      {500, "", quoted("Bridge /studies HTTP 500 Internal Server Error")},
      {599, "", quoted("Bridge /studies HTTP 599 <unknown status code>")},
      {201, "{}", empty_on(server->base())},
      {200,
       R"({"studies":[{"id":"ma","name":"MA","placement":"Sub_Pane","series":[{"key":"k","label":"L","lineDash":[4,2],"points":[[1,2.5]]}]}],"markers":[{"time":5,"price":1.5,"label":"buy"}]})",
       R"({"enabled":true,"endpoint":")" + server->base() +
           R"(","studies":[{"id":"ma","name":"MA","placement":"SUB_PANE","series":[{"key":"k","label":"L","color":"#22d3ee","lineWidth":1.5,"lineDash":[4.0,2.0],"plotType":null,"points":[[1.0,2.5]]}]}],"markers":[{"time":5,"price":1.5,"label":"buy","side":"LONG","color":null}]})"},
  };
  for (const auto& c : cases) {
    status = c.status;
    body = c.body;
    EXPECT_EQ(fetch("US:NASDAQ:AAPL"), c.answer) << c.status;
  }
  // A missing id, a time that is not a number or a point with one value refuses the whole reply.
  // This differs from the cleaning further down, which drops single items from a reply that did
  // parse.
  for (std::string broken : {"not json", R"({"studies":[{"name":"no id"}]})", R"({"markers":[{"time":"x"}]})",
                             R"({"studies":[{"id":"a","name":"b","series":[{"key":"k","label":"l","points":[[1]]}]}]})"}) {
    status = 200;
    body = broken;
    auto got = fetch("US:NASDAQ:AAPL");
    EXPECT_EQ(got.rfind("\"Invalid /studies JSON: ", 0), 0u) << broken << " -> " << got;
  }
}

TEST_F(BridgeStudiesCommand, ABodyPastTheCapIsRefusedUnread) {
  auto server = test::http_server([](const test::RecordedRequest&) {
    // One byte over the cap. The body is not valid JSON either, so an error that names the size
    // shows that the length is checked before any parsing.
    return test::http_reply(200, std::string(kMaxStudiesBody + 1, ' '));
  });
  save_row("bridge-us", true, server->base());
  timings->studies_timeout = std::chrono::seconds(30);  // 64 MiB through the sanitizers
  EXPECT_EQ(fetch("US:NASDAQ:AAPL"), quoted("Invalid /studies JSON: response body exceeds 67108864 bytes"));
}

TEST_F(BridgeStudiesCommand, ABridgeThatIsNotThereOrNotLocal) {
  auto server = test::http_server([](const test::RecordedRequest&) { return test::http_reply(200, "{}"); });
  // The address has to be read before the server is destroyed. Afterwards nothing listens on that
  // port, and the failed connection gives an empty answer, not an error.
  const auto closed = server->base();
  server.reset();
  save_row("bridge-us", true, closed);
  EXPECT_EQ(fetch("US:NASDAQ:AAPL"), empty_on(closed));
  // A blank address is the default one.
  save_row("bridge-cn", true, "   ");
  auto fallback = fetch("CN:SSE:600519");
  // Only the endpoint is compared, as the rest depends on what, if anything, listens on the
  // default port.
  EXPECT_NE(fallback.find("\"endpoint\":\"http://127.0.0.1:8787\""), std::string::npos) << fallback;
  // The store takes this address, so the loopback rule has to hold again at the time of the fetch.
  save_row("bridge-crypto", true, "http://example.com:8787");
  EXPECT_EQ(fetch("CRYPTO:BINANCE:BTCUSDT"),
            quoted("invalid provider configuration: Localhost Bridge only permits loopback hosts (127.0.0.1 / localhost "
                   "/ ::1), rejected 'example.com'"));
}

// ---- cleaning ---------------------------------------------------------------------------

BridgeStudyOverlay overlay(std::string id, std::string name = "n") {
  // The smallest overlay that survives the cleaning: an id, a name and one series with a key,
  // which needs no points. Each test spoils one field of it at a time.
  BridgeStudyOverlay o;
  o.id = std::move(id);
  o.name = std::move(name);
  BridgeStudySeries s;
  s.key = "k";
  s.label = "l";
  o.series.push_back(s);
  return o;
}

TEST(SanitizeBridgeStudies, CountsTheOverlaysLookedAtAndTheMarkersKept) {
  RawBridgeStudiesPayload p;
  for (int i = 1; i <= 20; ++i) p.studies.push_back(overlay("o" + std::to_string(i)));
  EXPECT_EQ(sanitize_bridge_studies(p).studies.size(), 16u);
  p.studies[2].name = "  ";
  auto cleaned = sanitize_bridge_studies(p);
  // The unnamed third overlay still uses up one of the 16 places: o1 to o16 are looked at, 15
  // remain, and o17 does not move up.
  ASSERT_EQ(cleaned.studies.size(), 15u);
  EXPECT_EQ(cleaned.studies.back().id, "o16");

  RawBridgeStudiesPayload m;
  // Times run from 1 to 600; the first 50 markers have blank labels, and index 60, which is time
  // 61, gets a price that is not a number.
  for (int i = 1; i <= 600; ++i) m.markers.push_back({i, 1.0, i <= 50 ? " " : "m", "LONG", std::nullopt});
  m.markers[60].price = std::numeric_limits<double>::quiet_NaN();
  auto kept = sanitize_bridge_studies(m).markers;
  // Markers are counted after the bad ones are gone, unlike overlays. Times 51 to 551 are 501
  // markers, less time 61 makes 500, so the last one kept is 551.
  ASSERT_EQ(kept.size(), 500u);
  EXPECT_EQ(kept.front().time, 51);
  EXPECT_EQ(kept.back().time, 551);
}

TEST(SanitizeBridgeStudies, CleansPlacementsSeriesWidthsDashesAndPoints) {
  struct Placement {
    std::string given, kept;
  };
  // Letter case is ignored but blanks are not trimmed, and whatever is not the sub-pane falls back
  // to MAIN.
  for (const auto& c : std::vector<Placement>{{"sub_pane", "SUB_PANE"}, {"SUB_PANE", "SUB_PANE"}, {"Sub_Pane", "SUB_PANE"},
                                              {" sub_pane", "MAIN"}, {"pane", "MAIN"}, {"MAIN", "MAIN"}}) {
    RawBridgeStudiesPayload p;
    p.studies.push_back(overlay("a"));
    p.studies[0].placement = c.given;
    EXPECT_EQ(sanitize_bridge_studies(p).studies.at(0).placement, c.kept) << c.given;
  }
  struct Width {
    float given, kept;
  };
  // Finite widths are clamped to 0.5 to 6. Infinity is not clamped to 6 but becomes the default
  // 1.5, as does a value that is not a number.
  for (const auto& c : std::vector<Width>{{0.1f, 0.5f}, {10.0f, 6.0f}, {1.5f, 1.5f}, {3.0f, 3.0f},
                                          {std::numeric_limits<float>::infinity(), 1.5f},
                                          {std::numeric_limits<float>::quiet_NaN(), 1.5f}}) {
    RawBridgeStudiesPayload p;
    p.studies.push_back(overlay("a"));
    p.studies[0].series[0].lineWidth = c.given;
    EXPECT_EQ(sanitize_bridge_studies(p).studies.at(0).series.at(0).lineWidth, c.kept) << c.given;
  }
  using Dash = std::optional<std::vector<float>>;
  struct DashCase {
    Dash given, kept;
  };
  const Dash sixteen = std::vector<float>(16, 2.0f);
  // A dash pattern is kept whole or dropped whole. Zero and 16 entries are allowed; a 17th entry,
  // a negative or an infinite value removes the pattern and nothing is shortened.
  for (const auto& c : std::vector<DashCase>{{std::nullopt, std::nullopt},
                                             {std::vector<float>{4, 0}, std::vector<float>{4, 0}},
                                             {sixteen, sixteen},
                                             {std::vector<float>(17, 2.0f), std::nullopt},
                                             {std::vector<float>{4, -1}, std::nullopt},
                                             {std::vector<float>{std::numeric_limits<float>::infinity()}, std::nullopt}}) {
    RawBridgeStudiesPayload p;
    p.studies.push_back(overlay("a"));
    p.studies[0].series[0].lineDash = c.given;
    EXPECT_EQ(sanitize_bridge_studies(p).studies.at(0).series.at(0).lineDash, c.kept);
  }

  // The newest 20000 finite points of a series; at most 6 series looked at, blank keys
  // dropped without replacement.
  RawBridgeStudiesPayload p;
  p.studies.push_back(overlay("a"));
  // This reference points into the series vector and must not be used after the push_back calls
  // below, which may move its elements.
  auto& pts = p.studies[0].series[0].points;
  for (int i = 1; i <= 25000; ++i) pts.emplace_back(i, i * 0.5);
  // Together with the infinite point added at the end there are 25002 entries, 25000 of them
  // finite. The bad ones must go before the cap is applied: cutting to the last 20000 first would
  // leave 19999 points starting at 5002, not 20000 starting at 5001.
  pts.insert(pts.begin() + 10, {std::numeric_limits<double>::quiet_NaN(), 1.0});
  pts.push_back({1.0, std::numeric_limits<double>::infinity()});
  for (int i = 0; i < 7; ++i) {
    BridgeStudySeries s;
    s.key = i == 1 ? "   " : "s" + std::to_string(i);
    // The overlay now holds eight series: k, s0, a blank one, s2, s3, s4, s5 and s6. The first six
    // end at s4, so s5 and s6 are not looked at.
    p.studies[0].series.push_back(s);
  }
  auto cleaned = sanitize_bridge_studies(p).studies.at(0).series;
  ASSERT_EQ(cleaned.size(), 5u);  // of the first 6: the one blank key is gone
  ASSERT_EQ(cleaned[0].points.size(), 20000u);
  EXPECT_EQ(cleaned[0].points.front().first, 5001);
  EXPECT_EQ(cleaned[0].points.back().first, 25000);
  EXPECT_EQ(cleaned.back().key, "s4");

  // An overlay whose only series has a blank key is dropped whole.
  RawBridgeStudiesPayload blank;
  blank.studies.push_back(overlay("a"));
  // The overlay's own id and name are still good, so only the loss of its last series can remove
  // it.
  blank.studies[0].series[0].key = "  ";
  EXPECT_TRUE(sanitize_bridge_studies(blank).studies.empty());
}

}  // namespace
}  // namespace qx::app
