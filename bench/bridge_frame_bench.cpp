// What a call frame costs the core by its shape: each frame goes from a page over a real
// WebSocket through the application's dispatcher and is timed until its answer comes
// back, against a well-formed frame of the same size sent by the same page just before.
// Counters:
//   - vs_well_formed: that ratio of times. Reading a frame must cost time in proportion
//     to its size whatever it holds, so the ratio stays near 1 and does not grow with the
//     size (1 MiB and 16 MiB below).
//   - peak_vs_size: the most the process held over its size before the frame, while the
//     frame was read and answered, against the frame's size (the well-formed frame's in
//     well_formed_peak_vs_size). The socket's read buffer alone is about once the size.
//   - reply_bytes: the answer's size; an error never repeats the frame back.
// The shapes are what a hostile or broken page can send: arguments that do not read,
// repeated many times; members that do not read; a key repeated; distinct members no
// call uses; a member of many empty arrays; nesting past the limit, many times; many
// arguments, or channel handles; a command that reads its arguments among many it does
// not know; an argument's name of the frame's size that does not read; escapes; a
// string that never ends; bytes after the closing brace; a channel handle whose id is a
// long array; an argument of the wrong kind, also where it names the pane whose turn a
// call takes; records with a long member no reader knows; a command name of the frame's
// size. Then well-formed values past what a trader needs, and large ones under it (a
// layout's saved state, a batch of drawings, also with another tab hearing of it).
// And AReplyRightBehindAnEvent: a call the core answers right behind an event to the same
// page, from the call to its answer, against a call answered alone (vs_alone): a frame
// goes out as it is written, not once the page acknowledged the one before, so the two
// stay close.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "bridge_pages.hpp"

namespace {

using namespace bench_bridge;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kHead = R"({"t":"call","id":1,"cmd":"get_app_version")";

// `head`, then `piece(i)` until the frame is about `size` bytes, then `tail`.
std::string frame_of(std::size_t size, const std::function<std::string(std::size_t)>& piece,
                     std::string_view tail = "}", std::string_view head = kHead) {
  std::string f(head);
  f.reserve(size + 64);
  for (std::size_t i = 0; f.size() + tail.size() < size; ++i) f += piece(i);
  f += tail;
  return f;
}

// Rows of four small numbers, as a chart or a backup sends them.
std::string well_formed(std::size_t size) {
  std::string f(kHead);
  f += R"(,"args":{"rows":[[1,2.5,3,4])";
  while (f.size() + 3 < size) f += ",[1,2.5,3,4]";
  return f + "]}}";
}

std::string numbered_key(const char* pattern, std::size_t i) {
  char key[48];
  const int n = std::snprintf(key, sizeof key, pattern, static_cast<unsigned>(i));
  return std::string(key, static_cast<std::size_t>(n));
}

// A drawing of as many anchors as fill the frame, under `cmd` with `members` before it.
std::string drawing_of_many_anchors(std::size_t size, std::string_view cmd, std::string_view members) {
  const std::string head = R"({"t":"call","id":1,"cmd":")" + std::string(cmd) + "\"";
  const std::string first = R"(,"args":{)" + std::string(members) +
                            R"("drawing":{"id":"d1","symbolId":"CRYPTO:BINANCE:BTCUSDT","kind":"Path",)"
                            R"("anchors":[{"utcMs":1,"price":1.5})";
  return frame_of(
      size, [&](std::size_t i) { return i == 0 ? first : std::string(R"(,{"utcMs":1,"price":1.5})"); },
      R"(],"scaleMode":"LINEAR","visibleTimeframes":["1h"],"style":{"color":"#fff","lineWidth":1.5},)"
      R"("locked":false,"hidden":false,"revision":0}}})",
      head);
}

const std::map<std::string, std::function<std::string(std::size_t)>>& shapes() {
  static const std::map<std::string, std::function<std::string(std::size_t)>> all = {
      {"UnreadableArgumentsRepeated", [](std::size_t n) { return frame_of(n, [](auto) { return R"(,"args":[})"; }); }},
      {"UnreadableMembersRepeated", [](std::size_t n) { return frame_of(n, [](auto) { return R"(,"x":[})"; }); }},
      {"OneKeyRepeated", [](std::size_t n) { return frame_of(n, [](auto) { return R"(,"a":[1,2])"; }); }},
      {"DistinctMembers",
       [](std::size_t n) { return frame_of(n, [](std::size_t i) { return numbered_key(R"(,"k%07u":1)", i); }); }},
      {"AMemberOfEmptyArrays",
       [](std::size_t n) {
         return frame_of(n, [](std::size_t i) { return i == 0 ? R"(,"pad":[[])" : ",[]"; }, "]}");
       }},
      {"NestingPastTheLimitRepeated",
       [](std::size_t n) {
         const std::string deep = R"(,"args":)" + std::string(200, '[') + std::string(200, ']');
         return frame_of(n, [&](auto) { return deep; });
       }},
      {"ManyArguments",
       [](std::size_t n) {
         return frame_of(
             n, [](std::size_t i) { return (i == 0 ? R"(,"args":{"k0":0)" : ",\"k" + std::to_string(i) + "\":0"); },
             "}}");
       }},
      {"ManyChannelHandles",
       [](std::size_t n) {
         return frame_of(
             n,
             [](std::size_t i) {
               return (i == 0 ? std::string(R"(,"args":{)") : std::string(",")) + "\"k" + std::to_string(i) +
                      "\":{\"__channel\":" + std::to_string(i) + "}";
             },
             "}}");
       }},
      {"ACommandReadingItsArgumentsAmongManyUnknown",
       [](std::size_t n) {
         return frame_of(
             n, [](std::size_t i) { return i == 0 ? R"(,"args":{"label":"main")" : numbered_key(R"(,"k%07u":1)", i); },
             "}}", R"({"t":"call","id":1,"cmd":"focus_window")");
       }},
      {"ALongArgumentNameThatDoesNotRead",
       [](std::size_t n) { return frame_of(n, [](std::size_t i) { return i == 0 ? R"(,"args":{")" : "k"; }, R"(":[}}})"); }},
      {"EscapesInAString",
       [](std::size_t n) {
         return frame_of(n, [](std::size_t i) { return i == 0 ? R"(,"args":{"s":")" : R"(\u00e9\n)"; }, "\"}}");
       }},
      {"AStringThatNeverEnds", [](std::size_t n) { return frame_of(n, [](std::size_t i) { return i == 0 ? R"(,"pad":")" : "x"; }, ""); }},
      {"BytesAfterTheClosingBrace",
       [](std::size_t n) { return frame_of(n, [](std::size_t i) { return i == 0 ? "}" : "x"; }, ""); }},
      // A channel handle whose id is a long array, under a command nobody knows.
      {"AChannelHandleOfALongArray",
       [](std::size_t n) {
         return frame_of(
             n, [](std::size_t i) { return i == 0 ? R"(,"args":{"a":{"__channel":[1)" : ",1"; }, "]}}}",
             R"({"t":"call","id":1,"cmd":"nope")");
       }},
      // An argument of the wrong kind: a long array where a text is read.
      {"AnArgumentOfTheWrongKind",
       [](std::size_t n) {
         return frame_of(
             n, [](std::size_t i) { return i == 0 ? R"(,"args":{"label":[1)" : ",1"; }, "]}}",
             R"({"t":"call","id":1,"cmd":"focus_window")");
       }},
      // The same under a command whose calls of one pane take turns: the pane's name is
      // read to find its turn before the arguments are checked.
      {"APaneNamedByALongArray",
       [](std::size_t n) {
         return frame_of(
             n, [](std::size_t i) { return i == 0 ? R"(,"args":{"sessionKey":[1)" : ",1"; }, "]}}",
             R"({"t":"call","id":1,"cmd":"close_chart_session")");
       }},
      // Well-formed records whose long member no reader knows: an indicator request,
      // and a drawing whose prices are asked for.
      {"AnIndicatorRequestWithAMemberNoReaderKnows",
       [](std::size_t n) {
         return frame_of(
             n, [](std::size_t i) { return i == 0 ? R"(,"args":{"specs":[{"kind":"SMA","junk":[1)" : ",1"; }, "]}]}}",
             R"({"t":"call","id":1,"cmd":"indicator_warmup_bars")");
       }},
      {"ADrawingWithAMemberNoReaderKnows",
       [](std::size_t n) {
         return frame_of(
             n,
             [](std::size_t i) {
               return i == 0 ? R"(,"args":{"targetIndex":1,"anchorIndices":[0,1],"adjRatio":1,"drawing":{)"
                               R"("id":"d1","symbolId":"CRYPTO:BINANCE:BTCUSDT","kind":"TrendLine",)"
                               R"("anchors":[{"utcMs":1,"price":1.5},{"utcMs":2,"price":2.5}],"scaleMode":"LINEAR",)"
                               R"("visibleTimeframes":["1h"],"style":{"color":"#fff","lineWidth":1.5},)"
                               R"("locked":false,"hidden":false,"revision":0,"junk":[1)"
                             : ",1";
             },
             "]}}}", R"({"t":"call","id":1,"cmd":"evaluate_drawing_prices_cmd")");
       }},
      // Well-formed values a trader cannot need this many of: a drawing's anchors, stored
      // or relayed to the other windows as a preview, the indicator requests of one call,
      // the drawings a clear expects, and a long text where a name is read.
      {"ADrawingOfManyAnchors", [](std::size_t n) { return drawing_of_many_anchors(n, "upsert_drawing", ""); }},
      {"ADrawingPreviewOfManyAnchors",
       [](std::size_t n) {
         return drawing_of_many_anchors(n, "publish_drawing_preview", R"("sourceWindowId":"main","sourcePaneId":"p1",)");
       }},
      {"ManyIndicatorRequests",
       [](std::size_t n) {
         return frame_of(
             n,
             [](std::size_t i) {
               return std::string(i == 0 ? R"(,"args":{"specs":[)" : ",") + R"({"kind":"SMA","params":{"period":20}})";
             },
             "]}}", R"({"t":"call","id":1,"cmd":"indicator_warmup_bars")");
       }},
      {"ManyExpectedRevisions",
       [](std::size_t n) {
         return frame_of(
             n,
             [](std::size_t i) {
               return (i == 0 ? std::string(R"(,"args":{"symbolId":"CRYPTO:BINANCE:BTCUSDT","expectedRevisions":{)")
                              : std::string(",")) +
                      numbered_key(R"("d%07u":1)", i);
             },
             "}}}", R"({"t":"call","id":1,"cmd":"clear_symbol_drawings")");
       }},
      {"ManyDrawingsInABatch",
       [](std::size_t n) {
         return frame_of(
             n,
             [](std::size_t i) {
               return (i == 0 ? std::string(R"(,"args":{"drawings":[)") : std::string(",")) +
                      numbered_key(R"({"id":"d%07u",)", i) +
                      R"("symbolId":"CRYPTO:BINANCE:BTCUSDT","kind":"TrendLine",)"
                      R"("anchors":[{"utcMs":1,"price":1.5},{"utcMs":2,"price":2.5}],"scaleMode":"LINEAR",)"
                      R"("visibleTimeframes":["1h"],"style":{"color":"#fff","lineWidth":1.5},)"
                      R"("locked":false,"hidden":false,"revision":0})";
             },
             "]}}", R"({"t":"call","id":1,"cmd":"upsert_drawings_batch")");
       }},
      {"ManySymbolsInAWatchlist",
       [](std::size_t n) {
         return frame_of(
             n,
             [](std::size_t i) {
               return (i == 0 ? std::string(R"(,"args":{"groupId":"g","symbols":[)") : std::string(",")) +
                      numbered_key(R"("CRYPTO:BINANCE:S%07uUSDT")", i);
             },
             "]}}", R"({"t":"call","id":1,"cmd":"set_watchlist_group_symbols")");
       }},
      {"ALongLayoutName",
       [](std::size_t n) {
         return frame_of(
             n, [](std::size_t i) { return i == 0 ? R"(,"args":{"layout":{"id":"L1","name":")" : "n"; },
             R"(","isActive":false,"payloadJson":"{}","updatedAtMs":5}}})",
             R"({"t":"call","id":1,"cmd":"save_workspace_layout")");
       }},
      // A layout whose saved state is as large as the frame: valid, and kept whole.
      {"ALargeLayout",
       [](std::size_t n) {
         return frame_of(
             n, [](std::size_t i) { return i == 0 ? R"(,"args":{"layout":{"id":"L1","name":"main","payloadJson":")" : "p"; },
             R"(","isActive":false,"updatedAtMs":5}}})", R"({"t":"call","id":1,"cmd":"save_workspace_layout")");
       }},
      {"ALongSymbolId",
       [](std::size_t n) {
         return frame_of(
             n, [](std::size_t i) { return i == 0 ? R"(,"args":{"symbolId":"CRYPTO:BINANCE:)" : "X"; }, R"("}})",
             R"({"t":"call","id":1,"cmd":"list_drawings")");
       }},
      // A command name of the frame's size, which the answer names.
      {"ALongCommandName",
       [](std::size_t n) {
         return frame_of(n, [](std::size_t i) { return i == 0 ? R"(,"cmd":")" : "c"; }, R"(","args":{}})",
                         R"({"t":"call","id":1)");
       }},
  };
  return all;
}

struct Cost {
  double seconds = 0;
  double peak_mib = 0;
};

// What a frame costs until it is answered and, with `listener`, until the change it
// announces has reached that other window too (a refused call announces nothing).
Cost cost_of(Page& page, const std::string& frame, Page* listener = nullptr) {
  const double before = rss_mib();
  reset_peak();
  const auto start = Clock::now();
  const bool taken = page.call_text(frame).starts_with(R"({"t":"ok")");
  if (listener && taken) listener->read_message();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return {seconds, std::max(0.0, peak_mib() - before)};
}

// Shapes sent again with another window listening on the sync bus, where what the call
// stores is announced to it: each frame must make its announcement.
const std::set<std::string> kAnnounced = {"ManyDrawingsInABatch"};

void BM_Frame(benchmark::State& state, const std::string& shape, bool another_window) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const std::string frame = shapes().at(shape)(size);
  const std::string plain = well_formed(frame.size());
  Core core;
  const std::string cookie = login(*core.server);
  Page page(*core.server, cookie, "main");
  std::unique_ptr<Page> other;
  if (another_window) {
    // Another tab of the window: it hears every change but its own page's.
    other = std::make_unique<Page>(*core.server, cookie, "main");
    other->call_text(R"({"t":"call","id":1,"cmd":"subscribe_sync_bus","args":{"windowId":"main","onEvent":{"__channel":1}}})");
  }
  page.call_text(plain);  // the buffers on both sides grown once
  if (other) cost_of(page, frame, other.get());  // and the listening tab's
  double shaped = 0, baseline = 0, peak = 0, plain_peak = 0;
  for (auto _ : state) {
    const Cost b = cost_of(page, plain);
    const Cost c = cost_of(page, frame, other.get());
    baseline += b.seconds;
    shaped += c.seconds;
    plain_peak = std::max(plain_peak, b.peak_mib);
    peak = std::max(peak, c.peak_mib);
    state.SetIterationTime(c.seconds);
  }
  const double mib = static_cast<double>(frame.size()) / (1 << 20);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
  state.counters["vs_well_formed"] = shaped / baseline;
  state.counters["peak_vs_size"] = peak / mib;
  state.counters["well_formed_peak_vs_size"] = plain_peak / mib;
  state.counters["reply_bytes"] = static_cast<double>(page.last_reply_size);
}

void BM_WellFormed(benchmark::State& state) {
  const std::string frame = well_formed(static_cast<std::size_t>(state.range(0)));
  Core core;
  Page page(*core.server, login(*core.server), "main");
  page.call_text(frame);
  double peak = 0;
  for (auto _ : state) {
    const Cost c = cost_of(page, frame);
    peak = std::max(peak, c.peak_mib);
    state.SetIterationTime(c.seconds);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
  state.counters["peak_vs_size"] = peak / (static_cast<double>(frame.size()) / (1 << 20));
}

void BM_AReplyRightBehindAnEvent(benchmark::State& state) {
  Core core;
  core.app->set_event_sink(core.server.get());
  Page page(*core.server, login(*core.server), "main");
  const std::string emit = R"({"t":"call","id":1,"cmd":"qx_test_emit","args":{"name":"tick","payload":1}})";
  const std::string alone = R"({"t":"call","id":1,"cmd":"get_app_version","args":{}})";
  // Sends `frame` and reads the messages it brings back, the answer last.
  const auto round_trip = [&page](const std::string& frame, int messages) {
    const auto start = Clock::now();
    page.ws.text(true);
    page.ws.write(asio::buffer(frame));
    for (int i = 0; i < messages; ++i) page.read_message();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  double behind_event = 0;
  double answered_alone = 0;
  for (auto _ : state) {
    answered_alone += round_trip(alone, 1);
    const double seconds = round_trip(emit, 2);
    behind_event += seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["vs_alone"] = behind_event / answered_alone;
  core.app->set_event_sink(nullptr);
}

const bool registered = [] {
  benchmark::RegisterBenchmark("BM_AReplyRightBehindAnEvent", BM_AReplyRightBehindAnEvent)
      ->Iterations(200)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_WellFormed", BM_WellFormed)
      ->Arg(1 << 20)
      ->Arg(16 << 20)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  for (const auto& [name, make] : shapes()) {
    for (const bool another_window : {false, true}) {
      if (another_window && !kAnnounced.contains(name)) continue;
      benchmark::RegisterBenchmark(("BM_Frame/" + name + (another_window ? "/AnotherWindowListening" : "")).c_str(),
                                   BM_Frame, name, another_window)
          ->Arg(1 << 20)
          ->Arg(16 << 20)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
