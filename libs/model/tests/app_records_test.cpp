/*
 * Pins the JSON form of the app's records by comparing whole strings, so key order, number format
 * and error wording all count. Records are either built in C++ and encoded, or read from JSON and
 * written back, which makes defaults and normalised values visible in the output. Failed reads
 * yield their error text in place of the JSON, so one table can mix accepted and refused inputs.
 * Readers that start from text add a line and column to their errors, while those that start from
 * a parsed value do not.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qx/model/bridge_study.hpp"
#include "qx/model/notification_channel.hpp"
#include "qx/model/provider_status.hpp"
#include "qx/model/release_info.hpp"
#include "qx/model/workspace_records.hpp"

#include "round_trip.hpp"

namespace qx {
namespace {

using test::from_text;
using test::from_value;

// Fields left unset here still appear in the output: flags as false, lists as [], optional values
// as null. A key that moved or was dropped when empty would break the comparison.
TEST(ProviderStatusRecord, WritesEveryKeyInOrderWithNulls) {
  ProviderStatus p;
  p.chartRoutes = {{Market::CRYPTO, "BINANCE", true, true}};
  p.timeframeRanges = {{"m", 1, 999}};
  p.id = "binance";
  p.displayName = "Binance";
  p.markets = {Market::CRYPTO};
  p.supportsWebsocket = true;
  // JSON has no NaN, so it is written as null and looks the same as an absent value. The whole
  // number 1200.0 below keeps its ".0", which marks the field as floating point.
  p.rateLimitRemaining = NAN;
  p.rateLimitCapacity = 1200.0;
  EXPECT_EQ(encode_provider_status_json(p),
            R"({"chartRoutes":[{"market":"CRYPTO","exchange":"BINANCE","selected":true,"selectable":true}],)"
            R"("timeframeRanges":[{"unit":"m","min":1,"max":999}],"id":"binance","displayName":"Binance",)"
            R"("markets":["CRYPTO"],"supportsWebsocket":true,"requiresApiKey":false,"supportsEndpointConfig":false,)"
            R"("enabled":false,"endpointUrl":null,"hasApiKey":false,"savedEndpoints":[],"presetEndpoint":null,)"
            R"("connection":null,"activeUpstreamStreams":0,"rateLimitRemaining":null,"rateLimitCapacity":1200.0,)"
            R"("lastError":null,"lastSyncMs":null,"catalogSize":null})");
}

// The "state" tag comes first and the data of that state follows beside it, not in a nested
// object. States without data write the tag alone, but an empty error in StreamUnavailable is
// still written as null.
TEST(ProviderStatusRecord, ConnectionStatesAreTaggedByState) {
  struct Case {
    ConnectionStatus status;
    const char* json;
  } cases[] = {
      {{ConnectionStatus::Checking{}}, R"({"state":"checking"})"},
      {{ConnectionStatus::Retrying{}}, R"({"state":"retrying"})"},
      {{ConnectionStatus::CheckingStream{12}}, R"({"state":"checkingStream","latencyMs":12})"},
      {{ConnectionStatus::StreamUnavailable{5, std::nullopt}}, R"({"state":"streamUnavailable","latencyMs":5,"error":null})"},
      {{ConnectionStatus::Healthy{40}}, R"({"state":"healthy","latencyMs":40})"},
      {{ConnectionStatus::Disconnected{"refused"}}, R"({"state":"disconnected","error":"refused"})"},
      {{ConnectionStatus::TimedOut{}}, R"({"state":"timedOut"})"},
  };
  for (const auto& c : cases) {
    // The writer fills a string passed in by the caller, so each case gets a fresh one.
    std::string out;
    write_connection_status_json(out, c.status);
    EXPECT_EQ(out, c.json);
  }
  // Four different numbers make a swap of two counters show up in the text.
  EXPECT_EQ(encode_runtime_stats_json({1, 2, 3, 4}),
            R"({"activeUpstreamStreams":1,"activeChartSessions":2,"activeWatchlistSymbols":3,"syncBusReceivers":4})");
}

TEST(WorkspaceRecords, WatchlistGroupReadRules) {
  struct Case {
    const char* json;
    // Holds the record written back as JSON, or the error message if the read must fail.
    const char* result;
  } cases[] = {
      {R"({"id":"g","name":"Main","sortOrder":-3,"symbols":[],"updatedAtMs":5})",
       R"({"id":"g","name":"Main","sortOrder":-3,"symbols":[],"updatedAtMs":5})"},
      {R"(["g","Main",1,["CRYPTO: binance :btcusdt"],5])",
       R"({"id":"g","name":"Main","sortOrder":1,"symbols":["CRYPTO:BINANCE:BTCUSDT"],"updatedAtMs":5})"},
      {R"({"id":"g","name":"Main","sortOrder":2.0,"symbols":[],"updatedAtMs":5})",
       "invalid type: floating point `2.0`, expected i64"},
      {R"({"id":"g","name":"Main","sortOrder":"2","symbols":[],"updatedAtMs":5})",
       "invalid type: string \"2\", expected i64"},
      {R"({"Id":"g","name":"Main","sortOrder":1,"symbols":[],"updatedAtMs":5})", "missing field `id`"},
      {R"(["g","Main",1,[]])", "invalid length 4, expected struct WatchlistGroup with 5 elements"},
      {R"(["g","Main",1,[],5,6])", "invalid length 6, expected fewer elements in array"},
      {R"([])", "invalid length 0, expected struct WatchlistGroup with 5 elements"},
      {R"({"id":"g","name":"Main","sortOrder":1,"symbols":["BTCUSDT"],"updatedAtMs":5})",
       "invalid canonical SymbolId 'BTCUSDT', expected MARKET:EXCHANGE:CODE"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_value<WatchlistGroup>(c.json), c.result) << c.json;
}

// payloadJson is carried as an opaque string: "not json {" survives the round trip because nothing
// parses it at this level.
TEST(WorkspaceRecords, LayoutsAndTemplatesKeepPayloadTextAsIs) {
  EXPECT_EQ(from_value<WorkspaceLayoutRecord>(R"({"id":"l","name":"n","isActive":true,"payloadJson":"not json {","updatedAtMs":1})"),
            R"({"id":"l","name":"n","isActive":true,"payloadJson":"not json {","updatedAtMs":1})");
  // Neither null nor 0 stands for false; a boolean field takes true or false.
  EXPECT_EQ(from_value<WorkspaceLayoutRecord>(R"({"id":"l","name":"n","isActive":null,"payloadJson":"{}","updatedAtMs":1})"),
            "invalid type: null, expected a boolean");
  EXPECT_EQ(from_value<WorkspaceLayoutRecord>(R"({"id":"l","name":"n","isActive":0,"payloadJson":"{}","updatedAtMs":1})"),
            "invalid type: integer `0`, expected a boolean");
  // The payload must be JSON text inside a string, so an embedded object is refused even though it
  // is valid JSON.
  EXPECT_EQ(from_value<IndicatorTemplateRecord>(R"({"id":"t","name":"n","payloadJson":{},"updatedAtMs":1})"),
            "invalid type: map, expected a string");
  // Array form again, in the order kind, name, payloadJson, updatedAtMs. An empty name is
  // accepted, and the escaped quotes come back escaped the same way.
  EXPECT_EQ(from_value<DrawingTemplateRecord>(R"(["TrendLine","","{\"style\":{}}",7])"),
            R"({"kind":"TrendLine","name":"","payloadJson":"{\"style\":{}}","updatedAtMs":7})");
  // The group is present but has just an id, so the reader's own error, the missing `name`, is
  // wrapped with the argument and command names.
  auto args = json::parse_json(R"({"group":{"id":"g"}})");
  EXPECT_EQ(read_watchlist_group_arg("save_watchlist_group", CommandPayload(*args)).error().message(),
            "invalid args `group` for command `save_watchlist_group`: missing field `name`");
  // With no "group" key at all the same prefix is used, but the inner message names the missing
  // key instead of a missing field.
  EXPECT_EQ(read_watchlist_group_arg("save_watchlist_group", CommandPayload(json::JsonValue(json::JsonObject{})))
                .error()
                .message(),
            "invalid args `group` for command `save_watchlist_group`: command save_watchlist_group missing required "
            "key group");
}

// The stored record needs all six fields, while the channel config further down needs none. The
// kind "K" passes the reader: the last record fails on the missing updatedAtMs, not on its kind.
TEST(NotificationChannels, RecordAndConfigRules) {
  EXPECT_EQ(from_value<NotificationChannelRecord>(R"(["c","TELEGRAM","n",true,"{}",1])"),
            R"({"id":"c","kind":"TELEGRAM","name":"n","enabled":true,"configJson":"{}","updatedAtMs":1})");
  EXPECT_EQ(from_value<NotificationChannelRecord>(R"(["c","TELEGRAM","n",true,"{}"])"),
            "invalid length 5, expected struct NotificationChannelRecord with 6 elements");
  EXPECT_EQ(from_value<NotificationChannelRecord>(R"({"id":"c","kind":"K","name":"n","enabled":"true","configJson":"{}","updatedAtMs":1})"),
            "invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(from_value<NotificationChannelRecord>(R"({"id":"c","kind":"K","name":"n","enabled":true,"configJson":"{}"})"),
            "missing field `updatedAtMs`");

  // Absent keys and null both read as null, and unknown keys such as "note" are skipped. A
  // repeated key is refused as soon as it is read: the second "url" ends at column 16, before its
  // value. A fifth array element gives "trailing characters" here, unlike the "invalid length"
  // message when reading from a parsed value.
  struct Case {
    const char* text;
    const char* result;
  } cases[] = {
      {"{}", R"({"url":null,"botToken":null,"chatId":null,"secret":null})"},
      {R"({"botToken":"t","chatId":null,"note":[1]})", R"({"url":null,"botToken":"t","chatId":null,"secret":null})"},
      {R"({"url":"a","url":"b"})", "duplicate field `url` at line 1 column 16"},
      {R"({} {})", "trailing characters at line 1 column 4"},
      {R"(["u",null,null])", "invalid length 3, expected struct ChannelConfig with 4 elements at line 1 column 15"},
      {R"(["u",null,null,null,1])", "trailing characters at line 1 column 21"},
      {R"("x")", "invalid type: string \"x\", expected struct ChannelConfig at line 1 column 3"},
  };
  for (const auto& c : cases) {
    auto v = read_channel_config_json(c.text);
    EXPECT_EQ(v ? json::to_json(*v) : v.error().text(), c.result) << c.text;
  }
}

// Absent fields take defaults, but an explicit null does not: a series without a color gets
// "#22d3ee", while "color":null is an error. A marker's color is optional, so null is fine there.
// In array form trailing fields with defaults may be left out: ["s","S"] is a full study, ["s"]
// lacks its name. Points must be exact pairs, so both [3] and [1,2,3] fail.
TEST(BridgeStudies, ReadsDefaultsAndRefusesNull) {
  struct Case {
    const char* body;
    const char* result;
  } cases[] = {
      {"{}", R"({"studies":[],"markers":[]})"},
      {"[]", R"({"studies":[],"markers":[]})"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"studies":[{"id":"s","name":"S","series":[{"key":"k","label":"L"}]}]})",
       R"({"studies":[{"id":"s","name":"S","placement":"MAIN","series":[{"key":"k","label":"L","color":"#22d3ee",)"
       R"("lineWidth":1.5,"lineDash":null,"plotType":null,"points":[]}]}],"markers":[]})"},
      {R"({"studies":[{"id":"s","name":"S","series":[{"key":"k","label":"L","color":null}]}]})",
       "invalid type: null, expected a string at line 1 column 78"},
      {R"({"studies":[["s","S"]]})", R"({"studies":[{"id":"s","name":"S","placement":"MAIN","series":[]}],"markers":[]})"},
      {R"({"studies":[["s"]]})", "invalid length 1, expected struct BridgeStudyOverlay with 4 elements at line 1 column 17"},
      {R"({"studies":[{"id":"s"}]})", "missing field `name` at line 1 column 22"},
      {R"({"studies":null})", "invalid type: null, expected a sequence at line 1 column 15"},
      {R"({"studies":[],"studies":[]})", "duplicate field `studies` at line 1 column 23"},
      {R"({"markers":[{"time":5.0,"price":1,"label":"x"}]})",
       "invalid type: floating point `5.0`, expected i64 at line 1 column 23"},
      {R"({"markers":[{"time":5,"price":1,"label":"x","color":null}]})",
       R"({"studies":[],"markers":[{"time":5,"price":1.0,"label":"x","side":"LONG","color":null}]})"},
      {R"({"studies":[{"id":"s","name":"S","series":[{"key":"k","label":"L","points":[[1,2],[3]]}]}]})",
       "invalid length 1, expected an array of length 2 at line 1 column 85"},
      {R"({"studies":[{"id":"s","name":"S","series":[{"key":"k","label":"L","points":[[1,2,3]]}]}]})",
       "trailing characters at line 1 column 82"},
  };
  for (const auto& c : cases) {
    auto v = read_raw_bridge_studies_payload_json(c.body);
    EXPECT_EQ(v ? json::to_json(*v) : v.error().text(), c.result) << c.body;
  }
  // The encoded answer has "enabled" and "endpoint" ahead of the two lists, which the raw payload
  // above lacks. A NaN price becomes null.
  BridgeStudies s;
  s.markers.push_back({1, NAN, "x", "SHORT", std::nullopt});
  EXPECT_EQ(encode_bridge_studies_json(s),
            R"({"enabled":false,"endpoint":null,"studies":[],"markers":[{"time":1,"price":null,"label":"x","side":"SHORT","color":null}]})");
}

// tag_name is the one required key of a release, and an asset needs its name and download URL; an
// absent size reads as 0. Unknown keys are skipped with their nested content, as "author" shows. A
// missing field is reported at the closing brace of its object, column 12 for {"name":"x"}.
TEST(ReleaseRecords, ReleaseFeedReadRules) {
  struct Case {
    const char* body;
    const char* result;
  } cases[] = {
      {R"({"tag_name":"v1.2.3"})",
       R"({"tag_name":"v1.2.3","name":null,"body":null,"html_url":null,"published_at":null,"draft":false,"prerelease":false,"assets":[]})"},
      {R"({"name":"x"})", "missing field `tag_name` at line 1 column 12"},
      {R"({"tag_name":"v1","draft":null})", "invalid type: null, expected a boolean at line 1 column 29"},
      {R"({"tag_name":"v1","author":{"login":"x","ids":[1,2]},"assets":[{"name":"a","browser_download_url":"u"}]})",
       R"({"tag_name":"v1","name":null,"body":null,"html_url":null,"published_at":null,"draft":false,"prerelease":false,)"
       R"("assets":[{"name":"a","browser_download_url":"u","size":0}]})"},
      {R"({"tag_name":"v1","assets":[{"name":"a","browser_download_url":"u","size":-1}]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 75"},
      {R"({"tag_name":"v1","assets":[{"name":"a","size":1}]})", "missing field `browser_download_url` at line 1 column 48"},
  };
  for (const auto& c : cases) {
    auto v = read_github_release_response_json(c.body);
    EXPECT_EQ(v ? json::to_json(*v) : v.error().text(), c.result) << c.body;
  }
}

TEST(ReleaseRecords, AnswersReportThisBuild) {
  UpdateCheckResult r;
  r.status = "no_releases";
  r.currentVersion = "0.1.0";
  r.releaseUrl = "https://example.invalid/releases";
  r.os = std::string(build_os());
  r.arch = std::string(build_arch());
  // The architecture is spliced in from build_arch(), so the test holds on different CPUs, but
  // "linux" is spelled out and must match build_os(). checkedAtMs was not set and is written as 0.
  EXPECT_EQ(encode_update_check_json(r),
            R"({"status":"no_releases","currentVersion":"0.1.0","latestVersion":null,"releaseName":null,"releaseNotes":null,)"
            R"("publishedAt":null,"releaseUrl":"https://example.invalid/releases","recommendedAsset":null,"assets":[],)"
            R"("checkedAtMs":0,"os":"linux","arch":")" +
                std::string(build_arch()) + R"("})");
  EXPECT_EQ(encode_saved_file_json({"/tmp/a.json", "a.json", 12}), R"({"path":"/tmp/a.json","filename":"a.json","bytes":12})");
}

}  // namespace
}  // namespace qx
