// The real `orvex` binary measured from outside, as a page meets it: a fresh process per
// shape (browser mode, a fresh data folder, every market source switched off first), a
// page that logs in and calls over the bridge's WebSocket, and what the process holds
// read from /proc/PID/status.
//
//   ORVEX_BIN=build/bench/app/orvex build/bench/bench/bench_core_process
//
// Memory shapes: the peak resident size over the one before a call (the peak reset
// first through /proc/PID/clear_refs), against the call frame's size. A small call of
// the same command goes first, so that what every first call sets up is in the
// baseline; then the call three times (`x_first`, `x_second`, `x_third`). A record's
// list after it is `x_list`, against the list's answer.
//   - an indicator template and a drawing template of 256 KiB, a layout of 1 MiB, a
//     journal entry with an 8 MiB picture, a drawing of 10,000 anchors (its saves at
//     rising revisions);
//   - a journal entry whose plan name is 16 MiB (taken or refused);
//   - each command that names a stored record by an id of any length, given 64 MiB.
// Quit shapes: how long the process takes to exit after SIGTERM (`exit_ms_at_*`) while it
// reads a 73 MB backup or checks a 28 MB argument of a synchronous command, sent at
// fractions of the time the call takes when left alone (`call_ms`).
// Each runs once; the figures are the counters, not the times.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "page_login.hpp"
#include "qx/model/drawing.hpp"
#include "qx/model/workspace_backup.hpp"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

std::string orvex_binary() {
  const char* bin = std::getenv("ORVEX_BIN");
  return bin ? bin : "build/bench/app/orvex";
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A JSON string of `text`, which holds no control characters.
std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 2);
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// One orvex process over a fresh data folder, stopped (SIGTERM, then SIGKILL after 20 s)
// when it goes.
class Orvex {
 public:
  Orvex() {
    char tmpl[] = "/tmp/qx_core_process_XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    dir_ = tmpl;
    int out[2];
    if (pipe(out) != 0) std::abort();
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).rfind("ORVEX_", 0) != 0) env_text.emplace_back(*e);
    env_text.push_back("ORVEX_BROWSER=1");
    env_text.push_back("ORVEX_DATA_DIR=" + dir_.string());
    // The update check goes to a port where nothing listens.
    env_text.push_back("ORVEX_TEST_RELEASE_API=http://127.0.0.1:9");
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string err = (dir_ / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string bin = orvex_binary();
    char* argv[] = {bin.data(), nullptr};
    if (posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv, env.data()) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // The address line, then the rest of stdout drained so that the core never blocks.
    FILE* from = fdopen(out[0], "r");
    char line[4096];
    const std::string_view head = "[Orvex] open http://127.0.0.1:";
    while (std::fgets(line, sizeof line, from)) {
      std::string_view l(line);
      if (l.rfind(head, 0) != 0) continue;
      l.remove_prefix(head.size());
      port_ = static_cast<std::uint16_t>(std::stoi(std::string(l.substr(0, l.find('/')))));
      target_ = std::string(l.substr(l.find('/')));
      while (!target_.empty() && (target_.back() == '\n' || target_.back() == '\r')) target_.pop_back();
      break;
    }
    if (port_ == 0) std::abort();
    drain_ = std::thread([from] {
      char buf[4096];
      while (std::fread(buf, 1, sizeof buf, from) > 0) {
      }
      std::fclose(from);
    });
  }
  ~Orvex() {
    if (!exited_) {
      kill(pid_, SIGTERM);
      wait_exit(std::chrono::seconds(20));
    }
    drain_.join();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  pid_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }
  const std::string& target() const { return target_; }

  // Waits for the process to end, killing it after `bound`; the milliseconds it took.
  double wait_exit(std::chrono::seconds bound) {
    const auto from = Clock::now();
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) break;
      if (Clock::now() - from > bound) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    exited_ = true;
    return ms_since(from);
  }

  double status_mib(std::string_view field) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.compare(0, field.size(), field) == 0 && line.size() > field.size() && line[field.size()] == ':')
        return std::stod(line.substr(field.size() + 1)) / 1024.0;
    return 0;
  }
  double rss_mib() const { return status_mib("VmRSS"); }
  double peak_mib() const { return status_mib("VmHWM"); }
  // Starts the peak over from the current size.
  void reset_peak() const { std::ofstream("/proc/" + std::to_string(pid_) + "/clear_refs") << "5"; }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = 0;
  std::uint16_t port_ = 0;
  std::string target_;
  std::thread drain_;
  bool exited_ = false;
};

// A page of the process: logged in with the launch address's code, calling over the
// bridge's WebSocket. Its replies land in a buffer taken before any baseline.
struct Page {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  beast::flat_buffer replies;
  std::uint64_t next_id = 1;

  explicit Page(const Orvex& core) {
    const std::string host = "127.0.0.1:" + std::to_string(core.port());
    const std::string cookie = bench_login::login_cookie(core.port(), core.target());
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), core.port()));
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
      req.set(http::field::cookie, cookie);
      req.set(http::field::origin, "http://" + host);
    }));
    ws.handshake(host, "/ipc?window=main");
    // A call goes as one frame, as a browser sends it.
    ws.auto_fragment(false);
    ws.read_message_max(256u << 20);
    replies.reserve(96u << 20);
    // Nothing leaves the machine: every market source is switched off.
    const std::string listed = call("list_provider_statuses", "{}");
    for (std::size_t at = 0; (at = listed.find("\"providerId\":\"", at)) != std::string::npos;) {
      at += 14;
      const std::string id = listed.substr(at, listed.find('"', at) - at);
      call("update_provider_config", R"({"providerId":")" + id + R"(","enabled":false})");
    }
  }

  std::string frame(std::string_view cmd, std::string_view args) {
    std::string f = R"({"t":"call","id":)" + std::to_string(next_id++) + R"(,"cmd":")" + std::string(cmd) +
                    R"(","args":)";
    f.reserve(f.size() + args.size() + 2);
    f += args;
    f += '}';
    return f;
  }

  // The reply to the frame, whole when it is short, else its first 300 bytes and size.
  std::string send(const std::string& f) {
    ws.text(true);
    ws.write(asio::buffer(f));
    return read_reply();
  }
  // The next answer to a call; the events the core sends meanwhile are passed over.
  std::string read_reply() {
    for (;;) {
      ws.read(replies);
      reply_size = replies.size();
      const auto data = replies.cdata();
      std::string head(static_cast<const char*>(data.data()), std::min<std::size_t>(data.size(), 1u << 16));
      replies.consume(replies.size());
      if (head.rfind(R"({"t":"ok")", 0) == 0 || head.rfind(R"({"t":"err")", 0) == 0) return head;
    }
  }
  std::string call(std::string_view cmd, std::string_view args) { return send(frame(cmd, args)); }

  std::size_t reply_size = 0;
};

bool is_ok(const std::string& reply) { return reply.find(R"("t":"ok")") != std::string::npos; }

// The peak over the baseline while `f` is sent and answered, against `size`.
double peak_over(const Orvex& core, Page& page, const std::string& f, std::size_t size, std::string* reply = nullptr) {
  const double before = core.rss_mib();
  core.reset_peak();
  const double base = std::max(before, core.rss_mib());
  std::string r = page.send(f);
  const double peak = core.peak_mib() - base;
  if (reply) *reply = std::move(r);
  return peak * (1 << 20) / static_cast<double>(size);
}

// A shape saved three times after a small save of the same command, then its list.
struct SavedShape {
  std::string cmd;
  std::function<std::string(int round, bool small)> args;  // round 0: the small save
  std::string list_cmd, list_args;
};

void measure_saves(benchmark::State& state, const SavedShape& shape) {
  for (auto _ : state) {
    Orvex core;
    Page page(core);
    if (auto r = page.call(shape.cmd, shape.args(0, true)); !is_ok(r)) {
      state.SkipWithError(("small save: " + r.substr(0, 300)).c_str());
      return;
    }
    const char* names[] = {"x_first", "x_second", "x_third"};
    std::size_t size = 0;
    for (int round = 1; round <= 3; ++round) {
      const std::string f = page.frame(shape.cmd, shape.args(round, false));
      size = f.size();
      std::string reply;
      state.counters[names[round - 1]] = peak_over(core, page, f, f.size(), &reply);
      if (round == 1) state.counters["answer"] = is_ok(reply) ? 1 : 0;
      if (round == 1 && !is_ok(reply)) state.SetLabel(reply.substr(0, 160));
    }
    state.counters["frame_MiB"] = static_cast<double>(size) / (1 << 20);
    if (!shape.list_cmd.empty()) {
      const std::string f = page.frame(shape.list_cmd, shape.list_args);
      const double before = core.rss_mib();
      core.reset_peak();
      const double base = std::max(before, core.rss_mib());
      page.send(f);
      const double peak = core.peak_mib() - base;
      state.counters["list_MiB"] = static_cast<double>(page.reply_size) / (1 << 20);
      state.counters["x_list"] = peak * (1 << 20) / static_cast<double>(std::max<std::size_t>(page.reply_size, 1));
    }
  }
}

// ---- the shapes ---------------------------------------------------------------------

// A pane's set of indicators of about `size` bytes of JSON.
std::string indicator_set(std::size_t size) {
  std::string s = "[";
  for (unsigned i = 0; s.size() + 64 < size; ++i) {
    if (i) s += ',';
    s += R"({"kind":"SMA","params":{"period":)" + std::to_string(2 + i % 200) + R"(,"source":"close"}})";
  }
  return s + "]";
}

// A drawing style with labelled levels, about `size` bytes of JSON.
std::string drawing_style(std::size_t size) {
  std::string s = R"({"color":"#2962ff","lineWidth":1,"levels":[)";
  for (unsigned i = 0; s.size() + 96 < size; ++i) {
    if (i) s += ',';
    s += R"({"key":"l)" + std::to_string(i) + R"(","value":0.)" + std::to_string(i % 1000) +
         R"(,"color":"#787b86","visible":true,"label":"level )" + std::to_string(i) + "\"}";
  }
  return s + "]}";
}

// A page's layout document, nested panes of small members, about `size` bytes.
std::string layout_document(std::size_t size) {
  std::string s = R"({"version":3,"panes":[)";
  for (unsigned i = 0; s.size() + 200 < size; ++i) {
    if (i) s += ',';
    s += R"({"id":"p)" + std::to_string(i) + R"(","symbol":"CRYPTO:BINANCE:BTCUSDT","timeframe":"1h",)"
         R"("indicators":[{"kind":"EMA","params":{"period":21}}],"size":{"w":0.5,"h":0.25},"linked":true})";
  }
  return s + "]}";
}

std::string journal_entry(const std::string& id, const std::string& plan_name, const std::string& picture) {
  return R"({"id":")" + id + R"(","planId":"p1","symbol":"CRYPTO:BINANCE:BTCUSDT","timeframe":"1h","side":"LONG",)"
         R"("planName":)" + json_string(plan_name) + R"(,"entryPrice":null,"exitPrice":null,"plannedSl":null,)"
         R"("plannedTp":null,"outcome":"OPEN","rMultiple":null,"tags":[],"notes":"","snapshotDataUrl":)" +
         (picture.empty() ? std::string("null") : json_string(picture)) + R"(,"openedAtMs":1700000000000,)"
         R"("closedAtMs":null,"updatedAtMs":0})";
}

std::string path_drawing(std::size_t anchors, std::uint64_t revision) {
  qx::DrawingObject d;
  d.id = "path";
  d.symbol_id = *qx::SymbolId::parse("CRYPTO:BINANCE:BTCUSDT");
  d.kind = qx::DrawingKind::Path;
  for (std::size_t a = 0; a < anchors; ++a)
    d.anchors.push_back({static_cast<std::int64_t>(1700000000000 + 60000 * a), 100.25 + static_cast<double>(a % 50),
                         std::nullopt});
  d.style.color = "#26a69a";
  d.style.line_width = 2.0f;
  d.revision = revision;
  return qx::encode_drawing_object_json(d);
}

void BM_IndicatorTemplate256KiB(benchmark::State& state) {
  measure_saves(state, {"save_indicator_template", [](int round, bool small) {
                          return R"({"id":"t1","name":"T","payloadJson":)" +
                                 json_string(indicator_set(small ? 256 : (256u << 10) - 64 - round)) + "}";
                        },
                        "list_indicator_templates", "{}"});
}
BENCHMARK(BM_IndicatorTemplate256KiB)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DrawingTemplate256KiB(benchmark::State& state) {
  measure_saves(state, {"save_drawing_template", [](int round, bool small) {
                          return R"({"kind":"Fib","name":"T","payloadJson":)" +
                                 json_string(drawing_style(small ? 256 : (256u << 10) - 64 - round)) + "}";
                        },
                        "list_drawing_templates", "{}"});
}
BENCHMARK(BM_DrawingTemplate256KiB)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Layout1MiB(benchmark::State& state) {
  measure_saves(state, {"save_workspace_layout",
                        [](int round, bool small) {
                          return R"({"layout":{"id":"l1","name":"L","isActive":true,"payloadJson":)" +
                                 json_string(layout_document(small ? 256 : (1u << 20) - 256 - round)) +
                                 R"(,"updatedAtMs":1}})";
                        },
                        "list_workspace_layouts", "{}"});
}
BENCHMARK(BM_Layout1MiB)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_JournalPicture8MiB(benchmark::State& state) {
  measure_saves(state, {"upsert_journal_entry",
                        [](int round, bool small) {
                          const std::string head = "data:image/png;base64,";
                          const std::size_t n = small ? 64 : ((8u << 20) - head.size()) / 4 * 4 - 4 * round;
                          return R"({"entry":)" + journal_entry("j1", "Breakout", head + std::string(n, 'A')) + "}";
                        },
                        "list_journal_entries", "{}"});
}
BENCHMARK(BM_JournalPicture8MiB)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Drawing10000Anchors(benchmark::State& state) {
  measure_saves(state, {"upsert_drawing",
                        [](int round, bool small) {
                          return R"({"drawing":)" + path_drawing(small ? 2 : 10'000, small ? 1 : 1 + round) + "}";
                        },
                        "list_drawings", R"({"symbolId":"CRYPTO:BINANCE:BTCUSDT"})"});
}
BENCHMARK(BM_Drawing10000Anchors)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_JournalPlanName16MiB(benchmark::State& state) {
  measure_saves(state, {"upsert_journal_entry",
                        [](int round, bool small) {
                          return R"({"entry":)" +
                                 journal_entry("j" + std::to_string(round), std::string(small ? 8 : 16u << 20, 'n'), "") +
                                 "}";
                        },
                        "list_journal_entries", "{}"});
}
BENCHMARK(BM_JournalPlanName16MiB)->Iterations(1)->Unit(benchmark::kMillisecond);

// The commands that name a stored record by an id of any length, each with the other
// arguments it needs.
struct StoredIdCall {
  const char* cmd;
  const char* key;
  const char* rest;
};
constexpr StoredIdCall kStoredIdCalls[] = {
    {"delete_journal_entry", "id", ""},
    {"delete_workspace_layout", "layoutId", ""},
    {"set_active_workspace_layout", "layoutId", ""},
    {"delete_indicator_template", "id", ""},
    {"delete_custom_indicator", "id", ""},
    {"delete_trade_plan", "id", R"(,"revision":1)"},
    {"plan_run_log", "id", ""},
    {"delete_notification_channel", "id", ""},
    {"delete_drawing", "drawingId", ""},
    {"list_drawings", "symbolId", ""},
    {"clear_symbol_drawings", "symbolId", ""},
    {"reorder_drawings", "symbolId", R"(,"orderedIds":[])"},
    {"delete_watchlist_group", "groupId", ""},
    {"rename_watchlist_group", "groupId", R"(,"name":"N")"},
    {"set_watchlist_group_symbols", "groupId", R"(,"symbols":[])"},
    {"delete_drawing_template", "kind", R"(,"name":"n")"},
    {"forget_saved_endpoint", "providerId", R"(,"endpointUrl":"http://127.0.0.1:9")"},
};

void stored_id(benchmark::State& state, StoredIdCall c) {
  for (auto _ : state) {
    Orvex core;
    Page page(core);
    const auto args = [&](std::string_view id) {
      return "{\"" + std::string(c.key) + "\":" + json_string(id) + c.rest + "}";
    };
    page.call(c.cmd, args("small"));
    const std::string f = page.frame(c.cmd, args(std::string(64u << 20, 'i')));
    std::string reply;
    state.counters["x_first"] = peak_over(core, page, f, f.size(), &reply);
    state.counters["answer"] = is_ok(reply) ? 1 : 0;
    if (!is_ok(reply)) state.SetLabel(reply.substr(0, 120));
  }
}

// ---- quitting while a large call is read ----------------------------------------------

// A backup of about `size` bytes: trend lines on three symbols.
std::string backup_args(std::size_t size) {
  qx::WorkspaceBackupPayload payload;
  payload.exportedAtMs = 1700000000000;
  const char* symbols[] = {"CRYPTO:BINANCE:BTCUSDT", "CRYPTO:BINANCE:ETHUSDT", "CRYPTO:BINANCE:SOLUSDT"};
  qx::DrawingObject d;
  d.kind = qx::DrawingKind::TrendLine;
  d.anchors = {{1700000000000, 100.25, std::nullopt}, {1700000600000, 110.5, std::nullopt}};
  d.style.color = "#26a69a";
  d.style.line_width = 2.0f;
  d.style.text = std::string(800, 'n');
  d.revision = 1;
  std::size_t per = 0;
  for (std::size_t i = 0; per == 0 || payload.drawings.size() * per < size; ++i) {
    d.id = "d" + std::to_string(i);
    d.symbol_id = *qx::SymbolId::parse(symbols[i % 3]);
    if (per == 0) per = qx::encode_drawing_object_json(d).size() + 1;
    payload.drawings.push_back(d);
  }
  return R"({"payload":)" + qx::encode_workspace_backup_payload_json(payload) + "}";
}

// The time the call takes left alone, then the time to exit on SIGTERM sent at fractions
// of it after its frame was written: `exit_ms_at_5` is the exit at 5% of the call's time.
void quit_while(benchmark::State& state, const std::string& cmd, const std::string& args) {
  for (auto _ : state) {
    double alone = 0;
    {
      Orvex core;
      Page page(core);
      const std::string f = page.frame(cmd, args);
      page.ws.text(true);
      page.ws.write(asio::buffer(f));
      const auto sent = Clock::now();
      const std::string reply = page.read_reply();
      alone = ms_since(sent);
      state.SetLabel(reply.substr(0, 100));
    }
    state.counters["call_ms"] = alone;
    double longest = 0;
    for (const int percent : {5, 15, 30, 50, 75}) {
      Orvex core;
      Page page(core);
      const std::string f = page.frame(cmd, args);
      page.ws.text(true);
      page.ws.write(asio::buffer(f));
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(alone * percent / 100));
      kill(core.pid(), SIGTERM);
      const double exit_ms = core.wait_exit(std::chrono::seconds(30));
      state.counters["exit_ms_at_" + std::to_string(percent)] = exit_ms;
      longest = std::max(longest, exit_ms);
    }
    state.counters["exit_ms_most"] = longest;
    state.counters["frame_MiB"] = static_cast<double>(args.size()) / (1 << 20);
  }
}

void BM_QuitWhileReadingA73MBBackup(benchmark::State& state) {
  quit_while(state, "import_workspace_backup", backup_args(73'000'000));
}
BENCHMARK(BM_QuitWhileReadingA73MBBackup)->Iterations(1)->Unit(benchmark::kMillisecond);

// Synchronous commands, checked on the shell's strand, given 28 MB arguments.
void BM_QuitWhileCheckingA28MBDrawingPreview(benchmark::State& state) {
  std::string drawing = path_drawing(2, 1);
  drawing.insert(drawing.size() - 1, R"(,"unknownMember":)" + json_string(std::string(28'000'000, 'u')));
  quit_while(state, "publish_drawing_preview",
             R"({"sourceWindowId":"main","sourcePaneId":"p","drawing":)" + drawing + "}");
}
BENCHMARK(BM_QuitWhileCheckingA28MBDrawingPreview)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_QuitWhileCheckingA28MBPricesCall(benchmark::State& state) {
  std::string indices = "[";
  for (unsigned i = 0; indices.size() < 28'000'000; ++i) indices += (i ? "," : "") + std::to_string(i % 1000);
  indices += "]";
  quit_while(state, "evaluate_drawing_prices_cmd",
             R"({"drawing":)" + path_drawing(2, 1) + R"(,"targetIndex":1,"adjRatio":1,"anchorIndices":)" + indices + "}");
}
BENCHMARK(BM_QuitWhileCheckingA28MBPricesCall)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_QuitWhileCheckingA28MBEndpoint(benchmark::State& state) {
  quit_while(state, "forget_saved_endpoint",
             R"({"providerId":"bridge-us","endpointUrl":)" + json_string(std::string(28'000'000, 'e')) + "}");
}
BENCHMARK(BM_QuitWhileCheckingA28MBEndpoint)->Iterations(1)->Unit(benchmark::kMillisecond);

const bool kRegistered = [] {
  for (const auto& c : kStoredIdCalls)
    benchmark::RegisterBenchmark((std::string("BM_StoredId64MiB/") + c.cmd).c_str(),
                                 [c](benchmark::State& s) { stored_id(s, c); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
