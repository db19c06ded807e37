// The real orvex binary in browser mode: the printed address, a start whose database
// cannot be opened, a clean exit on SIGTERM (also in the middle of reading large
// frames), no secret in its diagnostics, none of the desktop's libraries loaded, and a
// server that runs out of file descriptors.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "bridge_client.hpp"
#include "harness.hpp"

extern char** environ;

namespace qx::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Process {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  std::string stdout_text;
  std::string stderr_text;

  // Reads stdout until one whole line arrived (or 30 s passed).
  std::string first_line() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (stdout_text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[4096];
      const auto n = ::read(out, buf, sizeof buf);
      if (n <= 0) break;
      stdout_text.append(buf, static_cast<std::size_t>(n));
    }
    return stdout_text.substr(0, stdout_text.find('\n'));
  }

  // Sends `sig`, collects the rest of both streams and answers the exit status.
  int stop(int sig) {
    ::kill(pid, sig);
    auto drain = [](int fd, std::string& into) {
      char buf[4096];
      for (;;) {
        const auto n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        into.append(buf, static_cast<std::size_t>(n));
      }
    };
    drain(out, stdout_text);
    drain(err, stderr_text);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out);
    ::close(err);
    return status;
  }
};

Process launch(const std::vector<std::string>& extra_env) {
  int out[2], err[2];
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addclose(&fa, err[0]);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string s(*e);
    if (s.rfind("ORVEX_", 0) == 0 || s.rfind("DISPLAY=", 0) == 0) continue;
    env.push_back(s);
  }
  env.push_back("ORVEX_BROWSER=1");
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string bin = QX_ORVEX_BINARY;
  char* argv[] = {bin.data(), nullptr};
  Process p;
  EXPECT_EQ(posix_spawn(&p.pid, bin.c_str(), &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  p.out = out[0];
  p.err = err[0];
  return p;
}

struct Address {
  std::uint16_t port = 0;
  std::string code;
};

Address parse_address(const std::string& line) {
  static const std::regex re(R"(^\[Orvex\] open http://127\.0\.0\.1:(\d+)/\?code=([0-9a-f]+)$)");
  std::smatch m;
  if (!std::regex_match(line, m, re)) return {};
  return {static_cast<std::uint16_t>(std::stoi(m[1])), m[2]};
}

std::string call(WsClient& ws, int id, const std::string& cmd, const std::string& args = "{}") {
  ws.send_text("{\"t\":\"call\",\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\",\"args\":" + args + "}");
  auto m = ws.read();
  return m ? m->data : "<no reply>";
}

// The processor time (user and system) a process has used so far.
std::chrono::milliseconds cpu_time(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command name, which is in parentheses and may hold spaces,
  // start with the third; utime and stime are the 14th and 15th, in clock ticks.
  std::istringstream rest(stat.substr(stat.rfind(')') + 1));
  std::string field;
  unsigned long long ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i >= 14) ticks += std::stoull(field);
  return std::chrono::milliseconds(ticks * 1000 / static_cast<unsigned long long>(::sysconf(_SC_CLK_TCK)));
}

// The connections to the local port `port` that are open on the server's side, or wait
// there for it to see their end (established or closing on the peer's side).
std::size_t server_connections(std::uint16_t port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  std::size_t n = 0;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string slot, local, remote, state;
    if (!(row >> slot >> local >> remote >> state)) continue;
    const auto colon = local.find(':');
    if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
    if (state == "01" || state == "08") ++n;  // ESTABLISHED, CLOSE_WAIT
  }
  return n;
}

std::size_t open_descriptors(pid_t pid) {
  const std::filesystem::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd");
  return static_cast<std::size_t>(std::distance(fds, std::filesystem::directory_iterator()));
}

TEST(OrvexBinary, OutOfFileDescriptorsTheServerWaitsIdleAndServesAgainOnceSomeAreFree) {
  TempDir dir;
  auto p = launch({"ORVEX_DATA_DIR=" + dir.path().string()});
  struct Ended {  // whatever stops the test, the program goes too
    Process& p;
    bool stopped = false;
    ~Ended() {
      if (!stopped) p.stop(SIGKILL);
    }
  } ended{p};
  const auto addr = parse_address(p.first_line());
  ASSERT_NE(addr.port, 0) << p.stdout_text;
  const std::string cookie = login(addr.port, "/?code=" + addr.code);
  asio::io_context io;
  const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), addr.port);
  // What the server does once descriptors free up (answer a request, end a connection
  // that closed unanswered) it does once before, while it has them: the sanitizer
  // builds take descriptors of their own the first time they check a path.
  ASSERT_EQ(http_get(addr.port, "/shell.js", {.cookie = cookie}).status, 200);
  // The connection answered goes first: on a busy machine the server may see its end
  // only a while after the answer, and a count taken before would count it.
  ASSERT_TRUE(eventually([&] { return server_connections(addr.port) == 0; }));
  std::size_t started_with = open_descriptors(p.pid);
  for (std::size_t was = 0; was != started_with;) {  // and what else it opened has settled
    was = started_with;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    started_with = open_descriptors(p.pid);
  }
  {
    tcp::socket unanswered(io);
    unanswered.connect(server);
    ASSERT_TRUE(eventually([&] { return server_connections(addr.port) == 1; }));
    ASSERT_TRUE(eventually([&] { return open_descriptors(p.pid) > started_with; }));
  }
  ASSERT_TRUE(eventually([&] { return open_descriptors(p.pid) == started_with; }));

  // Room for a few more descriptors than the started program holds; the connections
  // past those wait in the listening socket's queue, where the server sees them as
  // ready to accept but gets no descriptor for them.
  rlimit limit{};
  ASSERT_EQ(::prlimit(p.pid, RLIMIT_NOFILE, nullptr, &limit), 0);
  const rlim_t usual = limit.rlim_cur;
  limit.rlim_cur = started_with + 4;
  ASSERT_EQ(::prlimit(p.pid, RLIMIT_NOFILE, &limit, nullptr), 0);
  std::vector<tcp::socket> clients;
  for (int i = 0; i < 16; ++i) clients.emplace_back(io).connect(server);
  ASSERT_TRUE(eventually([&] { return open_descriptors(p.pid) >= limit.rlim_cur; }));

  // Nothing to do but wait for a descriptor: the process stays all but idle.
  constexpr std::chrono::milliseconds kWindow{2000};
  const auto used_before = cpu_time(p.pid);
  std::this_thread::sleep_for(kWindow);
  const auto used = cpu_time(p.pid) - used_before;
  EXPECT_LT(used, kWindow / 4) << "processor time spent while out of descriptors";

  // Once the connections go, their descriptors are free again and it serves.
  clients.clear();
  EXPECT_EQ(http_get(addr.port, "/shell.js", {.cookie = cookie}).status, 200);
  // The limit goes back before the quit: a sanitizer build opens a pipe to check each
  // new type it meets, and one check that gets no descriptor fails the run as a false
  // type error at the workers' end.
  limit.rlim_cur = usual;
  ASSERT_EQ(::prlimit(p.pid, RLIMIT_NOFILE, &limit, nullptr), 0);
  ended.stopped = true;
  const int status = p.stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << p.stderr_text;
}

TEST(OrvexBinary, StartsWithoutStorageReportsWhyAndQuitsCleanly) {
  TempDir dir;
  const auto blocker = dir.path() / "file";
  { std::FILE* f = std::fopen(blocker.c_str(), "w"); std::fputs("x", f); std::fclose(f); }
  auto p = launch({"ORVEX_DATA_DIR=" + (blocker / "data").string()});
  const auto line = p.first_line();
  const auto addr = parse_address(line);
  ASSERT_NE(addr.port, 0) << line;

  const std::string cookie = login(addr.port, "/?code=" + addr.code);
  ASSERT_FALSE(cookie.empty());
  WsClient ws;
  ASSERT_TRUE(ws.connect(addr.port, cookie));
  const std::string db = (blocker / "data" / "orvex.sqlite").string();
  const auto reason = call(ws, 1, "startup_storage_error");
  EXPECT_EQ(reason.rfind("{\"t\":\"ok\",\"id\":1,\"value\":\"" + db + " — ", 0), 0u) << reason;
  EXPECT_NE(call(ws, 2, "list_drawings", R"({"symbolId":"CRYPTO:BINANCE:BTCUSDT"})")
                .find("`state` is not available (the database did not open at start-up)"),
            std::string::npos);
  EXPECT_NE(call(ws, 3, "get_app_version").find("\"version\":\"0.2.1\""), std::string::npos);
  // The diagnostic commands exist only when asked for at start.
  EXPECT_EQ(
      call(ws, 4, "qx_test_echo"),
      R"({"t":"err","id":4,"error":"Command qx_test_echo not found","refusal":{"code":"commandNotFound","args":{"command":"qx_test_echo"}}})");
  ws.close();

  const int status = p.stop(SIGTERM);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(p.stderr_text.find("[Orvex] WARN: storage unavailable: "), std::string::npos) << p.stderr_text;
  // Exactly one line on stdout; neither the code nor the cookie anywhere else.
  EXPECT_EQ(p.stdout_text, line + "\n");
  EXPECT_EQ(p.stderr_text.find(addr.code), std::string::npos);
  EXPECT_EQ(p.stderr_text.find(cookie.substr(cookie.find('=') + 1)), std::string::npos);
  for (const auto& l : {p.stderr_text}) {
    std::size_t start = 0;
    while (start < l.size()) {
      auto end = l.find('\n', start);
      EXPECT_EQ(l.compare(start, 8, "[Orvex] "), 0) << l.substr(start, end - start);
      start = end == std::string::npos ? l.size() : end + 1;
    }
  }
}

TEST(OrvexBinary, FullStartOnAFixedPortWithTestHooksAndSigint) {
  TempDir dir;
  // An ephemeral port that is free right now, fixed through ORVEX_PORT.
  std::uint16_t port = 0;
  {
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = a.local_endpoint().port();
  }
  auto p = launch({"ORVEX_DATA_DIR=" + dir.path().string(), "ORVEX_PORT=" + std::to_string(port), "ORVEX_TEST_HOOKS=1"});
  const auto addr = parse_address(p.first_line());
  ASSERT_EQ(addr.port, port);
  const std::string cookie = login(addr.port, "/?code=" + addr.code);
  WsClient ws;
  ASSERT_TRUE(ws.connect(addr.port, cookie));
  EXPECT_EQ(call(ws, 1, "startup_storage_error"), R"({"t":"ok","id":1,"value":null})");
  EXPECT_EQ(call(ws, 2, "qx_test_echo", R"({"value":[1,"two"]})"), R"({"t":"ok","id":2,"value":[1,"two"]})");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "orvex.sqlite"));
  ws.close();
  const int status = p.stop(SIGINT);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A call frame that repeats an unreadable "args" about a million times, 10 MB in all.
std::string frame_of_unreadable_arguments(int id) {
  std::string frame = R"({"t":"call","id":)" + std::to_string(id) + R"(,"cmd":"get_app_version")";
  frame.reserve(10u << 20);
  while (frame.size() < (10u << 20) - 16) frame += R"(,"args":[})";
  return frame + "}";
}

// A call to get_app_version among `size` bytes of members no call uses, each distinct.
std::string frame_of_distinct_members(int id, std::size_t size) {
  std::string frame = R"({"t":"call","id":)" + std::to_string(id) + R"(,"cmd":"get_app_version")";
  frame.reserve(size);
  char member[32];
  for (unsigned i = 0; frame.size() + 16 < size; ++i) {
    const int n = std::snprintf(member, sizeof member, R"(,"k%07u":1)", i);
    frame.append(member, static_cast<std::size_t>(n));
  }
  return frame + "}";
}

// Reading a frame takes time in proportion to its size whatever it holds, so a page
// sending large hostile frames holds up neither the answer to its call nor SIGTERM:
// the program ends well within two seconds while one such frame is being read and
// another is half-way through arriving on a second socket.
TEST(OrvexBinary, ALargeHostileFrameIsAnsweredAndHoldsUpNoSigterm) {
  TempDir dir;
  auto p = launch({"ORVEX_DATA_DIR=" + dir.path().string()});
  const auto addr = parse_address(p.first_line());
  ASSERT_NE(addr.port, 0);
  const std::string cookie = login(addr.port, "/?code=" + addr.code);
  WsClient hostile, slow;
  ASSERT_TRUE(hostile.connect(addr.port, cookie));
  ASSERT_TRUE(slow.connect(addr.port, cookie));

  const std::string frame = frame_of_unreadable_arguments(1);
  hostile.send_text(frame);
  const auto answer = hostile.read();
  ASSERT_TRUE(answer.has_value());
  const std::string column = std::to_string(frame.find("[}") + 2);
  EXPECT_EQ(
      answer->data,
      R"({"t":"err","id":1,"error":"invalid args for command `get_app_version`: expected value at line 1 column )" +
          column + R"(","refusal":{"code":"invalidCallArgs","args":{"command":"get_app_version","detail":null}}})");

  hostile.send_text(frame_of_distinct_members(3, 16u << 20));
  const auto version = hostile.read();
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->data.rfind(R"({"t":"ok","id":3,"value":)", 0), 0u) << version->data.substr(0, 200);

  // A text frame that says 8 MiB and brings one, unmasked (a zero key).
  std::string head{static_cast<char>(0x81), static_cast<char>(0x80 | 127)};
  for (int i = 7; i >= 0; --i) head += static_cast<char>((std::uint64_t{8} << 20 >> (8 * i)) & 0xff);
  head.append(4, '\0');
  slow.send_raw(head + R"({"t":"call","id":1,"cmd":"get_app_version","args":")" + std::string(1u << 20, 'x'));
  hostile.send_text(frame_of_distinct_members(2, 28u << 20));

  const auto asked = std::chrono::steady_clock::now();
  const int status = p.stop(SIGTERM);
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << p.stderr_text;
  EXPECT_LT(took, std::chrono::seconds(2));
}

TEST(OrvexBinary, BrowserModeLoadsNoneOfTheWindowLibraries) {
  TempDir dir;
  auto p = launch({"ORVEX_DATA_DIR=" + dir.path().string()});
  const auto addr = parse_address(p.first_line());
  ASSERT_NE(addr.port, 0) << p.stdout_text;
  // A page connected and answered: the start is over, and whatever it loads is loaded.
  const std::string cookie = login(addr.port, "/?code=" + addr.code);
  WsClient ws;
  ASSERT_TRUE(ws.connect(addr.port, cookie));
  EXPECT_EQ(call(ws, 1, "startup_storage_error"), R"({"t":"ok","id":1,"value":null})");

  std::vector<std::string> desktop;
  std::ifstream maps("/proc/" + std::to_string(p.pid) + "/maps");
  ASSERT_TRUE(maps.good());
  for (std::string line; std::getline(maps, line);) {
    for (const char* name : {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libgst",
                             "libayatana-appindicator", "liborvex-window"}) {
      if (line.find(name) != std::string::npos) desktop.push_back(line.substr(line.find('/')));
    }
  }
  ws.close();
  const int status = p.stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << p.stderr_text;
  EXPECT_TRUE(desktop.empty()) << desktop.front();
}

}  // namespace
}  // namespace qx::test
