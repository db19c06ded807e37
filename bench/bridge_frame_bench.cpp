// What a call frame costs the loopback bridge server by its shape: each frame goes from
// a page over a real WebSocket and is timed until its answer comes back, against a
// well-formed frame of the same size sent by the same page just before. The counter
// vs_well_formed is that ratio; reading a frame must cost time in proportion to its size
// whatever it holds, so the ratio stays near 1 and does not grow with the size (1 MiB
// and 16 MiB below). The shapes are what a hostile or broken page can send: arguments
// that do not read, repeated many times; members that do not read; a key repeated; 
// nesting past the limit, many times; many arguments, or channel handles; escapes; a
// string that never ends; bytes after the closing brace.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "bridge_pages.hpp"

namespace {

using namespace bench_bridge;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kHead = R"({"t":"call","id":1,"cmd":"get_app_version")";

// The head, then `piece(i)` until the frame is about `size` bytes, then `tail`.
std::string frame_of(std::size_t size, const std::function<std::string(std::size_t)>& piece,
                     std::string_view tail = "}") {
  std::string f(kHead);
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

const std::map<std::string, std::function<std::string(std::size_t)>>& shapes() {
  static const std::map<std::string, std::function<std::string(std::size_t)>> all = {
      {"UnreadableArgumentsRepeated", [](std::size_t n) { return frame_of(n, [](auto) { return R"(,"args":[})"; }); }},
      {"UnreadableMembersRepeated", [](std::size_t n) { return frame_of(n, [](auto) { return R"(,"x":[})"; }); }},
      {"OneKeyRepeated", [](std::size_t n) { return frame_of(n, [](auto) { return R"(,"a":[1,2])"; }); }},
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
      {"EscapesInAString",
       [](std::size_t n) {
         return frame_of(n, [](std::size_t i) { return i == 0 ? R"(,"args":{"s":")" : R"(\u00e9\n)"; }, "\"}}");
       }},
      {"AStringThatNeverEnds", [](std::size_t n) { return frame_of(n, [](std::size_t i) { return i == 0 ? R"(,"pad":")" : "x"; }, ""); }},
      {"BytesAfterTheClosingBrace",
       [](std::size_t n) { return frame_of(n, [](std::size_t i) { return i == 0 ? "}" : "x"; }, ""); }},
  };
  return all;
}

double seconds_for(Page& page, const std::string& frame) {
  const auto start = Clock::now();
  page.call_text(frame);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_Frame(benchmark::State& state, const std::string& shape) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const std::string frame = shapes().at(shape)(size);
  const std::string plain = well_formed(frame.size());
  auto server = start_server();
  Page page(*server, login(*server), "main");
  page.call_text(plain);  // the buffers on both sides grown once
  double shaped = 0, baseline = 0;
  for (auto _ : state) {
    baseline += seconds_for(page, plain);
    const double t = seconds_for(page, frame);
    shaped += t;
    state.SetIterationTime(t);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
  state.counters["vs_well_formed"] = shaped / baseline;
}

void BM_WellFormed(benchmark::State& state) {
  const std::string frame = well_formed(static_cast<std::size_t>(state.range(0)));
  auto server = start_server();
  Page page(*server, login(*server), "main");
  page.call_text(frame);
  for (auto _ : state) state.SetIterationTime(seconds_for(page, frame));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

const bool registered = [] {
  benchmark::RegisterBenchmark("BM_WellFormed", BM_WellFormed)
      ->Arg(1 << 20)
      ->Arg(16 << 20)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  for (const auto& [name, make] : shapes()) {
    benchmark::RegisterBenchmark(("BM_Frame/" + name).c_str(), BM_Frame, name)
        ->Arg(1 << 20)
        ->Arg(16 << 20)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
