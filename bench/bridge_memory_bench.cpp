// What the loopback bridge server holds of large messages, read from /proc/self/status
// (the clients run in the same process; their payload is built once, before the
// baseline, and Beast masks it in small pieces as it writes):
//   - IdlePagesAfterALargeCall: four pages each sent one 95 MiB call and were answered;
//     what the process holds over its baseline while they stay open.
//   - PagesSendingALargeCallAtOnce: four pages send 95 MiB at the same moment; the peak
//     over the baseline while they are read.
//   - APageThatDoesNotRead: 64 MiB frames to a page that reads nothing, until it is cut
//     off; the peak over the baseline.
// And what a JSON call costs the core on its way through the application's own
// dispatcher and commands (the application after set-up over a fresh data folder,
// with the test hooks); the peak over the baseline while the call is answered:
//   - AJsonCallOfSmallValues: 24 MiB of small numbers, the anchor indices of
//     evaluate_drawing_prices_cmd (a list of f64; the answer is a few prices).
//   - ABackupImport: a 24 MiB workspace backup of drawings (trend lines and brush
//     strokes) through import_workspace_backup.
//   - ABackupImportOfPreferences: a 24 MiB backup whose bulk is the front end's
//     preferences (a flag per symbol, rows of small numbers), which the core carries
//     and does not store.
//   - AnEchoOfSmallValues: 24 MiB of rows of small numbers that the echo hook takes
//     as any JSON value, so as a value tree, and answers as they came.
// And what the process holds over its baseline once a call was answered and the
// program sat idle for a moment: IdleAfterA30MiBJsonCall (the echo hook's value tree),
// IdleAfterA30MiBRawCall; and ten seconds after each of the two 24 MiB backup imports
// (IdleAfterABackupImport, IdleAfterABackupImportOfPreferences).
// Each runs once; the figures are the counters (MiB), not the times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge_pages.hpp"
#include "platform/bridge_server.hpp"
#include "qx/model/drawing.hpp"
#include "qx/model/workspace_backup.hpp"

namespace {

using namespace bench_bridge;

constexpr std::size_t kCall = 95u << 20;
constexpr std::size_t kReply = 64u << 20;
constexpr int kPages = 4;

std::vector<std::unique_ptr<Page>> open_pages(const qx::platform::BridgeServer& server) {
  const auto cookie = login(server);
  std::vector<std::unique_ptr<Page>> pages;
  for (int i = 0; i < kPages; ++i)
    pages.push_back(std::make_unique<Page>(server, cookie, i == 0 ? "main" : "qx-win-" + std::to_string(i)));
  return pages;
}

void BM_IdlePagesAfterALargeCall(benchmark::State& state) {
  const std::string body(kCall, 'x');
  for (auto _ : state) {
    auto server = start_server();
    auto pages = open_pages(*server);
    const double before = rss_mib();
    for (auto& p : pages) p->call(body);
    state.counters["held_MiB"] = rss_mib() - before;
  }
}
BENCHMARK(BM_IdlePagesAfterALargeCall)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PagesSendingALargeCallAtOnce(benchmark::State& state) {
  const std::string body(kCall, 'x');
  for (auto _ : state) {
    auto server = start_server();
    auto pages = open_pages(*server);
    const double before = rss_mib();
    reset_peak();
    std::vector<std::thread> senders;
    for (auto& p : pages) senders.emplace_back([&body, page = p.get()] { page->call(body); });
    for (auto& t : senders) t.join();
    state.counters["peak_MiB"] = peak_mib() - before;
  }
}
BENCHMARK(BM_PagesSendingALargeCallAtOnce)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_APageThatDoesNotRead(benchmark::State& state) {
  const std::string frame = R"({"t":"event","name":"bulk","payload":")" + std::string(kReply, 'x') + "\"}";
  for (auto _ : state) {
    auto server = start_server();
    auto pages = open_pages(*server);
    while (server->pages().size() < pages.size()) std::this_thread::yield();
    auto page = server->pages().front();
    const double before = rss_mib();
    reset_peak();
    int accepted = 0;
    if (page->send_frame(frame)) ++accepted;
    // The next ones come while the first is being written, as replies spaced in time do.
    while (pages.front()->ws.next_layer().available() == 0) std::this_thread::yield();
    while (page->send_frame(frame)) ++accepted;
    state.counters["peak_MiB"] = peak_mib() - before;
    state.counters["frames_taken"] = accepted;
  }
}
BENCHMARK(BM_APageThatDoesNotRead)->Iterations(1)->Unit(benchmark::kMillisecond);

// Rows of four small numbers, about `size` bytes of JSON text.
std::string small_value_rows(std::size_t size) {
  std::string s = "[";
  s.reserve(size + 64);
  for (unsigned i = 0; s.size() < size; ++i) {
    if (i) s += ',';
    s += '[' + std::to_string(i % 97) + ',' + std::to_string(i % 13) + ',' + std::to_string(i % 7) + ",1]";
  }
  return s + "]";
}

// An evaluate_drawing_prices_cmd call of about `size` bytes: a trend line and its
// anchor indices, small numbers, as many as make up the size (the first two count).
std::string small_values_call(std::size_t size) {
  qx::DrawingObject d;
  d.id = "d1";
  d.symbol_id = *qx::SymbolId::parse("CRYPTO:BINANCE:BTCUSDT");
  d.anchors = {{1700000000000, 100.0, std::nullopt}, {1700000600000, 110.0, std::nullopt}};
  d.style.color = "#26a69a";
  d.style.line_width = 1.0f;
  std::string s = R"({"t":"call","id":1,"cmd":"evaluate_drawing_prices_cmd","args":{"drawing":)" +
                  qx::encode_drawing_object_json(d) + R"(,"targetIndex":15,"adjRatio":1,"anchorIndices":[)";
  s.reserve(size + 64);
  for (unsigned i = 0; s.size() < size; ++i) {
    if (i) s += ',';
    s += std::to_string(i % 100);
  }
  return s + "]}}";
}

// An echo call of about `size` bytes: rows of small numbers as the value.
std::string echo_call(std::size_t size) {
  return R"({"t":"call","id":1,"cmd":"qx_test_echo","args":{"value":)" + small_value_rows(size) + "}}";
}

// An import_workspace_backup call of about `size` bytes: trend lines and brush strokes
// of 400 points on a few symbols.
std::string backup_import_call(std::size_t size) {
  qx::WorkspaceBackupPayload payload;
  payload.exportedAtMs = 1700000000000;
  const char* symbols[] = {"CRYPTO:BINANCE:BTCUSDT", "CRYPTO:BINANCE:ETHUSDT", "CRYPTO:BINANCE:SOLUSDT"};
  auto drawing = [&](std::size_t i) {
    qx::DrawingObject d;
    d.id = "d" + std::to_string(i);
    d.symbol_id = *qx::SymbolId::parse(symbols[i % 3]);
    const bool brush = i % 2 == 0;
    d.kind = brush ? qx::DrawingKind::Brush : qx::DrawingKind::TrendLine;
    const std::size_t anchors = brush ? 400 : 2;
    for (std::size_t a = 0; a < anchors; ++a)
      d.anchors.push_back({static_cast<std::int64_t>(1700000000000 + 60000 * (i + a)),
                           100.25 + static_cast<double>(a % 50), std::nullopt});
    d.style.color = "#26a69a";
    d.style.line_width = 2.0f;
    d.revision = 1;
    return d;
  };
  const std::string head = R"({"t":"call","id":1,"cmd":"import_workspace_backup","args":{"payload":)";
  const std::size_t empty = qx::encode_workspace_backup_payload_json(payload).size();
  // One pair sizes the rest.
  for (std::size_t i = 0; i < 2; ++i) payload.drawings.push_back(drawing(i));
  const std::size_t per_pair = qx::encode_workspace_backup_payload_json(payload).size() - empty;
  const std::size_t pairs = (size - head.size() - empty) / per_pair;
  for (std::size_t i = 2; i < 2 * pairs; ++i) payload.drawings.push_back(drawing(i));
  return head + qx::encode_workspace_backup_payload_json(payload) + "}}";
}

// An import_workspace_backup call of about `size` bytes whose bulk is the front end's
// preferences: a flag per symbol and rows of small numbers, half the size each.
std::string backup_prefs_import_call(std::size_t size) {
  std::string flags = "{";
  flags.reserve(size / 2 + 64);
  for (unsigned i = 0; flags.size() < size / 2; ++i) {
    if (i) flags += ',';
    flags += "\"S" + std::to_string(i) + "\":" + std::to_string(i % 5);
  }
  flags += '}';
  const std::string prefs = R"({"qx.watchlist.flags":)" + flags + R"(,"qx.workspace.tabs":)" +
                            small_value_rows(size - flags.size() - 256) + "}";
  qx::WorkspaceBackupPayload payload;
  payload.exportedAtMs = 1700000000000;
  std::string doc = qx::encode_workspace_backup_payload_json(payload);
  doc.insert(doc.size() - 1, R"(,"frontendPrefs":)" + prefs);
  return R"({"t":"call","id":1,"cmd":"import_workspace_backup","args":{"payload":)" + doc + "}}";
}

// The peak over the baseline while `frame` is sent to a core and answered.
void peak_of_call(benchmark::State& state, const std::string& frame) {
  for (auto _ : state) {
    Core core;
    Page page(*core.server, login(*core.server), "main");
    const double before = rss_mib();
    reset_peak();
    const std::string reply = page.call_text(frame);
    state.counters["peak_MiB"] = peak_mib() - before;
    if (reply.find(R"("t":"ok")") == std::string::npos) state.SkipWithError(reply.c_str());
  }
  state.counters["call_MiB"] = static_cast<double>(frame.size()) / (1 << 20);
}

void BM_AJsonCallOfSmallValues(benchmark::State& state) { peak_of_call(state, small_values_call(24u << 20)); }
BENCHMARK(BM_AJsonCallOfSmallValues)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ABackupImport(benchmark::State& state) { peak_of_call(state, backup_import_call(24u << 20)); }
BENCHMARK(BM_ABackupImport)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ABackupImportOfPreferences(benchmark::State& state) { peak_of_call(state, backup_prefs_import_call(24u << 20)); }
BENCHMARK(BM_ABackupImportOfPreferences)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AnEchoOfSmallValues(benchmark::State& state) { peak_of_call(state, echo_call(24u << 20)); }
BENCHMARK(BM_AnEchoOfSmallValues)->Iterations(1)->Unit(benchmark::kMillisecond);

// What the process holds over its baseline once `send` was answered and it sat idle.
template <class Send>
void held_when_idle_after(benchmark::State& state, Send send,
                          std::chrono::milliseconds idle = std::chrono::milliseconds(500)) {
  for (auto _ : state) {
    Core core;
    Page page(*core.server, login(*core.server), "main");
    // A small call first, so that what every first call sets up is in the baseline.
    page.call_text(R"({"t":"call","id":1,"cmd":"qx_test_echo","args":{"value":1}})");
    const double before = rss_mib();
    send(page);
    page.release_replies();
    std::this_thread::sleep_for(idle);
    state.counters["held_MiB"] = rss_mib() - before;
  }
}

void BM_IdleAfterA30MiBJsonCall(benchmark::State& state) {
  const std::string frame = echo_call(30u << 20);
  held_when_idle_after(state, [&](Page& page) { page.call_text(frame); });
}
BENCHMARK(BM_IdleAfterA30MiBJsonCall)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IdleAfterA30MiBRawCall(benchmark::State& state) {
  const std::string body(30u << 20, 'r');
  held_when_idle_after(state, [&](Page& page) { page.call(body, "qx_test_raw"); });
}
BENCHMARK(BM_IdleAfterA30MiBRawCall)->Iterations(1)->Unit(benchmark::kMillisecond);

// A backup import is answered once its records are stored; what it held must go back
// then, not at some later large message.
void BM_IdleAfterABackupImport(benchmark::State& state) {
  const std::string frame = backup_import_call(24u << 20);
  held_when_idle_after(state, [&](Page& page) { page.call_text(frame); }, std::chrono::seconds(10));
}
BENCHMARK(BM_IdleAfterABackupImport)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IdleAfterABackupImportOfPreferences(benchmark::State& state) {
  const std::string frame = backup_prefs_import_call(24u << 20);
  held_when_idle_after(state, [&](Page& page) { page.call_text(frame); }, std::chrono::seconds(10));
}
BENCHMARK(BM_IdleAfterABackupImportOfPreferences)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
