/*
 * Runs the window, link-opening and tray commands against windows kept in memory, so that each
 * test can read afterwards what a desktop would have been asked to do. A command goes from the
 * fixture through the dispatcher to the program's own code, which acts on the in-memory host the
 * fixture put among the app's objects; the answer comes back to a recording page and is compared
 * as JSON text. The tests of closing and destroying windows skip the dispatcher and call the
 * window events directly, with the program's wiring behind them. Host, notifier and plan count are
 * shared between fixture and program, so a test changes them first and then acts.
 */
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "charts/chart_service.hpp"
#include "charts/chart_sessions.hpp"
#include "harness.hpp"
#include "plans/plan_monitor.hpp"
#include "platform/notifications.hpp"
#include "platform/opener.hpp"
#include "platform/windows.hpp"
#include "qx/model/json_read.hpp"
#include "qx/model/json_write.hpp"
#include "qx/model/percent_encoding.hpp"
#include "shell/platform_wiring.hpp"
#include "sync/sync_service.hpp"

namespace qx::app {
namespace {

using test::AppHarness;
using test::make_call;
using test::RecordingPage;
using test::TempDir;

// Windows kept in memory: the state a desktop would keep, with switches for the
// failures a desktop can report.
class MemoryHost final : public platform::WindowHost {
 public:
  struct Win {
    // Empty optional means the title cannot be read, which differs from a title that is the empty
    // string.
    std::optional<std::string> title;
    bool hidden = false;
    bool minimized = false;
    bool focused = false;
  };
  std::map<std::string, Win> wins;
  // Requests are only recorded: the window stays in `wins`, so a test sees what was asked for and
  // not its effect.
  std::vector<std::string> closed;  // close requests, in order
  // Labels whose set_focus fails although the window exists.
  std::set<std::string> refuse_focus;
  bool refuse_hide = false;
  bool tray = true;
  std::vector<platform::DetachedWindow> created;

  std::vector<std::string> labels() const override {
    std::vector<std::string> out;
    // Reverse order, so that the command's sorting is what puts them in order.
    for (auto it = wins.rbegin(); it != wins.rend(); ++it) out.push_back(it->first);
    return out;
  }
  bool exists(std::string_view l) const override { return wins.count(std::string(l)) > 0; }
  // An unknown label throws here instead of giving an empty title, so a caller has to ask only for
  // labels the host has listed.
  std::optional<std::string> title(std::string_view l) const override { return wins.at(std::string(l)).title; }
  platform::WindowResult show(std::string_view l) override { return set(l, [](Win& w) { w.hidden = false; }); }
  platform::WindowResult hide(std::string_view l) override {
    // The refusal comes before the look-up and leaves `hidden` as it was, so a caller that ignores
    // the error is seen to have hidden nothing.
    if (refuse_hide) return tl::unexpected(platform::WindowError::failed("hiding is not supported"));
    return set(l, [](Win& w) { w.hidden = true; });
  }
  platform::WindowResult minimize(std::string_view l) override { return set(l, [](Win& w) { w.minimized = true; }); }
  platform::WindowResult unminimize(std::string_view l) override {
    return set(l, [](Win& w) { w.minimized = false; });
  }
  // Focus is not exclusive here: giving it to one window does not take it from another, so
  // `focused` means that the window was given focus at some point.
  platform::WindowResult set_focus(std::string_view l) override {
    if (refuse_focus.count(std::string(l)))
      return tl::unexpected(platform::WindowError::failed("the window cannot take the focus"));
    return set(l, [](Win& w) { w.focused = true; });
  }
  platform::WindowResult set_title(std::string_view l, std::string_view t) override {
    return set(l, [&](Win& w) { w.title = std::string(t); });
  }
  // Succeeds for an unknown label too and still records it, so a command that asks without looking
  // the window up first is caught by `closed`.
  platform::WindowResult close(std::string_view l) override {
    closed.emplace_back(l);
    return {};
  }
  platform::WindowResult create(const platform::DetachedWindow& w, const std::shared_ptr<platform::Page>&) override {
    created.push_back(w);
    // The new window is listed from now on, with every flag at its default; an entry with the same
    // label would be replaced.
    wins[w.label] = Win{w.title};
    return {};
  }
  bool tray_available() const override { return tray; }

 private:
  template <class F>
  platform::WindowResult set(std::string_view l, F f) {
    // Looks up with find, because operator[] would add a window for an unknown label and turn a
    // not-found error into a success.
    auto it = wins.find(std::string(l));
    if (it == wins.end()) return tl::unexpected(platform::WindowError::not_found(l));
    f(it->second);
    return {};
  }
};

// Stands in for the desktop's notification service; the real one is tested over D-Bus.
class CountingNotifier final : public platform::Notifier {
 public:
  tl::expected<platform::NotificationRoute, platform::NotifyError> show(const platform::Notification& n) override {
    // The lock and the wake-up let a notice arrive on another thread while the test waits in
    // wait_count.
    std::lock_guard lock(m);
    shown.push_back(n);
    cv.notify_all();
    return platform::NotificationRoute::Desktop;
  }
  void on_action(std::string, platform::NotificationActionHandler) override {}
  // Returns the real count instead of whether the limit was met, so it can also show that nothing
  // more came: waiting for 2 when only 1 arrives gives 1 after the limit. A notice shown before
  // the call counts as well, since the condition is checked before waiting.
  std::size_t wait_count(std::size_t n, std::chrono::milliseconds limit = test::kAnswerBound) {
    std::unique_lock lock(m);
    cv.wait_for(lock, limit, [&] { return shown.size() >= n; });
    return shown.size();
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<platform::Notification> shown;
};

// Quotes and escapes text as a JSON string, the form in which error messages are answered. It also
// serves to embed one JSON document as a string inside another.
std::string jstr(std::string_view s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

class WindowCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    host->wins["main"] = {"Orvex"};
    // The fixture keeps its own share of the host, so a test can change and read the same windows
    // the commands act on.
    h.app.objects().window_host.set(host);
  }
  // Sends one command and blocks until the page has the answer with that id. Refusals come back as
  // a body too, so a test tells them from a success by the text: a quoted message against `null`
  // or a JSON value.
  std::string call(const std::string& cmd, const std::string& args = "{}") {
    const auto id = next_++;
    h.dispatcher.handle(make_call(id, cmd, args, page));
    return page->wait(id).body;
  }

  // Declared before the harness, which is built on its path; members are destroyed in reverse, so
  // the directory outlasts the program that uses it.
  TempDir dir;
  AppHarness h{dir.path()};
  std::shared_ptr<MemoryHost> host = std::make_shared<MemoryHost>();
  std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();

 private:
  // Grows with each call, because the page finds an answer by its id and a reused one could match
  // an earlier answer.
  std::uint64_t next_ = 1;
};

// Byte order puts "Main" before "qx-win-1", as 'M' is 0x4D and 'q' is 0x71, and "qx-win-1" before
// "qx-win-10", as a prefix sorts first. Only the exact label "main" is the main window, and a
// window whose title cannot be read is listed under its label.
TEST_F(WindowCommands, ListsMainFirstThenLabelsInByteOrder) {
  host->wins["qx-win-b"] = {"B"};
  host->wins["qx-win-a"] = {std::nullopt};  // its title cannot be read
  host->wins["qx-win-1"] = {"one"};
  host->wins["qx-win-10"] = {"ten"};
  host->wins["Main"] = {"impostor"};
  EXPECT_EQ(call("list_open_windows"),
            R"([{"label":"main","title":"Orvex","isMain":true},)"
            R"({"label":"Main","title":"impostor","isMain":false},)"
            R"({"label":"qx-win-1","title":"one","isMain":false},)"
            R"({"label":"qx-win-10","title":"ten","isMain":false},)"
            R"({"label":"qx-win-a","title":"qx-win-a","isMain":false},)"
            R"({"label":"qx-win-b","title":"B","isMain":false}])");
}

// Labels match exactly: "MAIN" and " main" are simply windows that do not exist. Focusing a
// missing window is an error, while retitling or closing one answers null, so a page that acts on
// a window already gone sees no failure.
TEST_F(WindowCommands, AnswersAndRefusalsByLabel) {
  host->wins["qx-win-1"] = {"chart"};
  host->refuse_focus.insert("qx-win-1");
  struct Case {
    std::string cmd, args, expected;
  } cases[] = {
      {"focus_window", R"({"label":"nope"})", jstr("window 'nope' not found")},
      {"focus_window", R"({"label":"MAIN"})", jstr("window 'MAIN' not found")},
      {"focus_window", R"({"label":"qx-win-1"})", jstr("the window cannot take the focus")},
      {"focus_window", R"({"label":"main"})", "null"},
      {"set_window_title", R"({"label":"nope","title":"x"})", "null"},
      {"close_detached_window", R"({"label":"nope"})", "null"},
      {"close_detached_window", R"({"label":"MAIN"})", "null"},
      {"close_detached_window", R"({"label":"main"})", jstr("cannot close main window via close_detached_window")},
      {"close_detached_window", R"({"label":" main"})", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.cmd, c.args), c.expected) << c.cmd << " " << c.args;
  EXPECT_TRUE(host->closed.empty()) << "no request may reach a window that is not there, or main";
}

// With no windows at all, "main" is still refused instead of being answered null like other
// missing labels, so the rule rests on the label alone.
TEST_F(WindowCommands, CloseRefusalComesBeforeTheLookUp) {
  host->wins.clear();
  EXPECT_EQ(call("close_detached_window", R"({"label":"main"})"),
            jstr("cannot close main window via close_detached_window"));
  EXPECT_EQ(call("list_open_windows"), "[]");
}

TEST_F(WindowCommands, FocusRestoresAMinimisedWindowButNeverShowsAHiddenOne) {
  host->wins["qx-win-1"] = {"chart"};
  host->wins["qx-win-1"].minimized = true;
  host->wins["main"].hidden = true;
  EXPECT_EQ(call("focus_window", R"({"label":"qx-win-1"})"), "null");
  EXPECT_FALSE(host->wins["qx-win-1"].minimized);
  EXPECT_TRUE(host->wins["qx-win-1"].focused);
  // The answer is null although the window stays hidden: focusing does not bring a window out of
  // the tray.
  EXPECT_EQ(call("focus_window", R"({"label":"main"})"), "null");
  EXPECT_TRUE(host->wins["main"].hidden);
}

// The empty title is kept as empty and does not fall back to the label; outer spaces and non-ASCII
// characters survive unchanged.
TEST_F(WindowCommands, TitlesAreSetAsGivenAndClosingIsARequest) {
  host->wins["qx-win-2"] = {"chart"};
  EXPECT_EQ(call("set_window_title", R"({"label":"qx-win-2","title":""})"), "null");
  EXPECT_EQ(host->wins["qx-win-2"].title, "");
  EXPECT_EQ(call("set_window_title", R"({"label":"main","title":" Orvex — BTC ✓ "})"), "null");
  EXPECT_EQ(host->wins["main"].title, " Orvex — BTC ✓ ");
  EXPECT_EQ(call("close_detached_window", R"({"label":"qx-win-2"})"), "null");
  EXPECT_EQ(host->closed, std::vector<std::string>{"qx-win-2"});
}

// A missing key is refused by name, and the unchanged title shows that the refusal came before the
// host was called.
TEST_F(WindowCommands, ArgumentsAreReadBeforeAnyWindowIsTouched) {
  EXPECT_EQ(call("set_window_title", R"({"label":"main"})"),
            jstr("invalid args `title` for command `set_window_title`: command set_window_title missing required key "
                   "title"));
  EXPECT_EQ(host->wins["main"].title, "Orvex");
}

// Labels count up from qx-win-1 in the order of opening, and the title takes the last part of the
// symbol, so CRYPTO:BINANCE:BTCUSDT with 1h gives "BTCUSDT (1h)".
TEST_F(WindowCommands, DetachedWindowsAreNumberedTitledAndAddressed) {
  EXPECT_EQ(call("open_detached_window",
                 R"({"symbolId":"CRYPTO:BINANCE:BTCUSDT","timeframe":"1h","linkGroup":"RED","magnetMode":"WEAK"})"),
            R"j({"label":"qx-win-1","title":"Orvex — BTCUSDT (1h)","isMain":false})j");
  EXPECT_EQ(call("open_detached_window",
                 R"({"symbolId":"US:NASDAQ:AAPL","timeframe":"1d","linkGroup":"NONE","adjustment":"QFQ",)"
                 R"("scaleMode":"LOG","regularHours":true})"),
            R"j({"label":"qx-win-2","title":"Orvex — AAPL (1d)","isMain":false})j");
  ASSERT_EQ(host->created.size(), 2u);
  // This call left out adjustment, scale mode and regular hours, so the address shows their
  // defaults: QFQ, LINEAR and 0. The second call left out the magnet mode, which becomes WEAK.
  // Each colon in the symbol is written as %3A.
  EXPECT_EQ(host->created[0].address,
            "/index.html?windowId=qx-win-1&detached=1&symbol=CRYPTO%3ABINANCE%3ABTCUSDT&tf=1h&linkGroup=RED"
            "&adj=QFQ&scale=LINEAR&regularHours=0&magnet=WEAK");
  EXPECT_EQ(host->created[1].address,
            "/index.html?windowId=qx-win-2&detached=1&symbol=US%3ANASDAQ%3AAAPL&tf=1d&linkGroup=NONE"
            "&adj=QFQ&scale=LOG&regularHours=1&magnet=WEAK");
  EXPECT_EQ(call("list_open_windows"),
            R"([{"label":"main","title":"Orvex","isMain":true},)"
            R"j({"label":"qx-win-1","title":"Orvex — BTCUSDT (1h)","isMain":false},)j"
            R"j({"label":"qx-win-2","title":"Orvex — AAPL (1d)","isMain":false}])j");
}

TEST_F(WindowCommands, DetachedWindowsCarryThePaneTheyCopy) {
  // The studies and looks of the pane travel in the address, so the copy shows them.
  const std::string pane = R"({"indicators":[{"instanceId":"e20","kind":"EMA","visible":true,"params":{"period":20}}]})";
  // The pane is JSON carried as a string inside the JSON arguments, hence the escaping by jstr.
  // The address must hold the text from before that escaping, percent-encoded once.
  EXPECT_EQ(call("open_detached_window",
                 R"({"symbolId":"US:NASDAQ:AAPL","timeframe":"1d","linkGroup":"NONE","paneState":)" + jstr(pane) + "}"),
            R"j({"label":"qx-win-1","title":"Orvex — AAPL (1d)","isMain":false})j");
  ASSERT_EQ(host->created.size(), 1u);
  EXPECT_EQ(host->created[0].address,
            "/index.html?windowId=qx-win-1&detached=1&symbol=US%3ANASDAQ%3AAAPL&tf=1d&linkGroup=NONE"
            "&adj=QFQ&scale=LINEAR&regularHours=0&magnet=WEAK&pane=" +
                percent_encode(pane));
  // An empty state adds nothing.
  EXPECT_EQ(call("open_detached_window", R"({"symbolId":"US:NASDAQ:AAPL","timeframe":"1d","linkGroup":"NONE","paneState":""})"),
            R"j({"label":"qx-win-2","title":"Orvex — AAPL (1d)","isMain":false})j");
  EXPECT_EQ(host->created[1].address.find("&pane="), std::string::npos);
}

TEST_F(WindowCommands, DetachedWindowRefusalsOpenNothing) {
  const auto bad_symbol = call("open_detached_window", R"({"symbolId":"nonsense","timeframe":"1h","linkGroup":"RED"})");
  // The expected text comes from the parser itself, so the test requires its message to be passed
  // on unchanged without fixing the wording.
  EXPECT_EQ(bad_symbol, jstr(SymbolId::parse("nonsense").error().message()));
  // A pane state past any real pane's size would make an address no window should load.
  const std::string huge(40 * 1024, 'x');
  // The filler is 40,960 bytes and not JSON at all, yet the answer is about its size.
  EXPECT_EQ(call("open_detached_window",
                 R"({"symbolId":"US:NASDAQ:AAPL","timeframe":"1d","linkGroup":"NONE","paneState":")" + huge + "\"}"),
            jstr("the pane's settings are too large to open in a window"));
  EXPECT_TRUE(host->created.empty());
}

// Letters, digits and - . _ ~ stay as they are; other bytes become % and two upper-case hex
// digits. It works on bytes, not characters, so "é", two bytes in UTF-8, gives two escapes. The
// last case states its length because a string built from a plain literal would stop at the zero
// byte.
TEST(PercentEncode, EncodesEveryByteButTheUnreservedOnes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"CRYPTO:BINANCE:BTCUSDT", "CRYPTO%3ABINANCE%3ABTCUSDT"},
      {"a-b.c_d~e", "a-b.c_d~e"},
      {"1 h", "1%20h"},
      {"a/b", "a%2Fb"},
      {"é", "%C3%A9"},
      {"", ""},
      {"%&=+?#", "%25%26%3D%2B%3F%23"},
      {std::string("\x00\xff", 2), "%00%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

// The scheme is matched without regard to case. An address also needs something after it: an empty
// host, an empty mail address, a user name before the host, a space or a line break are each
// refused.
TEST(UrlOpener, OnlyTlsWebPagesAndMailAddressesLeaveTheProgram) {
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"https://example.com/releases", true},
      {"HTTPS://example.com", true},
      {"mailto:support@example.com", true},
      {"http://example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {"https:///path", false},
      {"https://user@evil.example", false},
      {"https://example.com/a b", false},
      {"https://example.com/\n--new-window", false},
      {"mailto:", false},
      {"-https://example.com", false},
      {"", false},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<std::string>> launched;
    // Takes the place of starting a program and records the arguments. List and opener are made
    // anew for each case, so the count below belongs to one address.
    platform::UrlOpener opener([&](const std::vector<std::string>& argv) -> tl::expected<void, platform::OpenError> {
      launched.push_back(argv);
      return {};
    });
    auto r = opener.open(c.url);
    EXPECT_EQ(r.has_value(), c.allowed) << c.url;
    if (c.allowed) {
      ASSERT_EQ(launched.size(), 1u);
      // The address is passed on as a single argument in its original spelling, upper-case scheme
      // included.
      EXPECT_EQ(launched[0], (std::vector<std::string>{"xdg-open", c.url}));
    } else {
      EXPECT_EQ(r.error(), platform::OpenError::not_allowed()) << c.url;
      EXPECT_TRUE(launched.empty()) << c.url;
    }
  }
}

// Uses the real launcher. Only the start of the message is compared, since the rest is the
// system's reason and may differ between machines.
TEST(UrlOpener, AMissingProgramIsAClearError) {
  auto r = platform::spawn_program({"orvex-no-such-program-xyz", "https://example.com"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, platform::OpenError::Kind::Launch);
  EXPECT_EQ(r.error().message().rfind("cannot start orvex-no-such-program-xyz: ", 0), 0u) << r.error().message();
}

TEST_F(WindowCommands, OpenUrlIsTheShellsOwnCommand) {
  std::vector<std::string> opened;
  h.app.objects().url_opener.set(std::make_shared<platform::UrlOpener>(
      [&](const std::vector<std::string>& argv) -> tl::expected<void, platform::OpenError> {
        // Element 0 is the program name and element 1 the address.
        opened.push_back(argv.at(1));
        return {};
      }));
  EXPECT_EQ(call("open_url", R"({"url":"https://example.com/x"})"), "null");
  EXPECT_EQ(call("open_url", R"({"url":"file:///etc/passwd"})"), jstr(platform::kUrlNotAllowed));
  // One entry for two calls: the refused address never reached the launcher.
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/x"});
}

// Closing and destroying windows, as every host reports them.
class WindowEventsTest : public WindowCommands {
 protected:
  void SetUp() override {
    // The base class must run first, as it creates "main" and hands the host to the app.
    WindowCommands::SetUp();
    h.app.objects().notifier.set(notifier);
    ASSERT_TRUE(h.app.objects().plan_monitor.get());
  }
  // The program's wiring, with a count of active plans the test may set in place of the
  // plan monitor's.
  platform::WindowLifecycle lifecycle() {
    auto l = app::window_lifecycle(h.app);
    // The wiring's own function is copied into the capture before it is overwritten, so it can
    // still be called from inside. `plans` is read at each call, which lets a test change it after
    // the events object exists.
    l.active_plans = [this, monitor = l.active_plans] { return plans ? plans : monitor(); };
    return l;
  }
  std::shared_ptr<CountingNotifier> notifier = std::make_shared<CountingNotifier>();
  // Empty means ask the plan monitor. Zero is a value like any other and is used as a count of
  // none, because the choice tests whether a count is set and not how large it is.
  std::optional<std::size_t> plans;
  // Built with the fixture, before SetUp puts the notifier in place, so the tray notice can reach
  // it only if the wiring looks the notifier up when the notice is given.
  platform::WindowEvents events{lifecycle()};
};

// A false answer lets the window close; a true one means the request was taken over and the window
// stays.
TEST_F(WindowEventsTest, MainClosesWhenNoPlanIsWatched) {
  // The plan monitor with no plan, then a count of none: the window closes either way.
  EXPECT_FALSE(events.on_close_requested(*host, "main"));
  plans = 0;
  EXPECT_FALSE(events.on_close_requested(*host, "main"));
  EXPECT_FALSE(host->wins["main"].hidden);
  EXPECT_FALSE(events.tray_notice_shown());
}

// One active plan is enough to turn closing "main" into hiding it. The window is then shown and
// closed a second time, to prove that hiding repeats while the notice does not.
TEST_F(WindowEventsTest, ActivePlansKeepMainInTheTrayWithOneNotice) {
  plans = 1;
  host->wins["qx-win-1"] = {"chart"};
  EXPECT_FALSE(events.on_close_requested(*host, "qx-win-1")) << "detached windows always close";
  EXPECT_TRUE(events.on_close_requested(*host, "main"));
  EXPECT_TRUE(host->wins["main"].hidden);
  EXPECT_EQ(notifier->wait_count(1), 1u);
  EXPECT_EQ(notifier->shown[0].title, "Orvex");
  EXPECT_EQ(notifier->shown[0].body, platform::kTrayNoticeBody);

  platform::show_main_window(*host);
  EXPECT_FALSE(host->wins["main"].hidden);
  EXPECT_TRUE(host->wins["main"].focused);
  EXPECT_TRUE(events.on_close_requested(*host, "main"));
  EXPECT_TRUE(host->wins["main"].hidden);
  EXPECT_TRUE(host->closed.empty()) << "the detached window keeps running";
  // The notice is offered once per process: a second one never comes.
  EXPECT_TRUE(events.tray_notice_shown());
  // Waits up to 300 ms for a second notice; the count still being 1 is the proof that none came.
  EXPECT_EQ(notifier->wait_count(2, std::chrono::milliseconds(300)), 1u);
}

// A window hidden with no tray icon could not be reached again. Closing is still refused, as plans
// are active, but the window is minimised instead.
TEST_F(WindowEventsTest, WithoutATrayMainIsMinimisedSoItCanComeBack) {
  plans = 2;
  for (bool refuse_hide : {false, true}) {
    // The first pass has no tray; the second has one, but the host refuses to hide, so both ways
    // of failing must end in the same state.
    host->tray = !refuse_hide ? false : true;
    host->refuse_hide = refuse_hide;
    // Replaces the window with a fresh one, so that `minimized` cannot be left over from the first
    // pass.
    host->wins["main"] = {"Orvex"};
    EXPECT_TRUE(events.on_close_requested(*host, "main"));
    EXPECT_FALSE(host->wins["main"].hidden);
    EXPECT_TRUE(host->wins["main"].minimized);
  }
}

TEST_F(WindowEventsTest, AClosedPageGivesBackOnlyWhatItHeldAndMainsEndClosesTheRest) {
  // Two tabs of "main" and a detached window: three pages, each with a chart pane and a
  // crosshair it shows the others.
  RecordingPage main_a("main"), main_b("main"), detached("qx-win-1");
  auto charts = h.charts();
  auto sync = h.sync();
  // Gives a page one of each thing it can hold here: a pane, its chart session and a visible
  // crosshair. The key starts from the page's serial, because both tabs share the label "main" and
  // could not be told apart by it.
  auto hold = [&](const RecordingPage& p, const std::string& pane) {
    const auto key = charts::ChartService::page_pane_key(p.serial(), p.label() + ":" + pane);
    charts->hold(p.serial(), key);
    ASSERT_TRUE(charts::reset_chart_session(*charts, key).has_value());
    CrosshairMoved shown;
    shown.sourceWindowId = p.label();
    shown.sourcePaneId = pane;
    shown.linkGroup = LinkGroup::RED;
    shown.visible = true;
    sync->publish_crosshair(p.serial(), std::move(shown));
  };
  // Reads pane and crosshair from their separate owners and expects them to agree, so a page that
  // gave back only one of the two fails here.
  auto holds = [&](const RecordingPage& p) {
    bool crosshair = false;
    sync->crosshair_owners().with([&](auto& t) { crosshair = t.count({p.serial(), p.label()}) > 0; });
    const bool pane = !charts->panes_of_page_for_testing(p.serial()).empty();
    EXPECT_EQ(crosshair, pane) << p.label();
    return pane;
  };
  hold(main_a, "a");
  hold(main_b, "b");
  hold(detached, "left");
  // Taken after all three holds, so later counts are given as differences: one less once the
  // detached page closes, three less at the end.
  const auto sessions_before = charts->sessions()->size();

  events.on_page_closed(detached.serial());
  EXPECT_FALSE(holds(detached));
  EXPECT_TRUE(holds(main_a));
  EXPECT_TRUE(holds(main_b));
  EXPECT_EQ(charts->sessions()->size(), sessions_before - 1);
  events.on_page_closed(main_b.serial());
  EXPECT_FALSE(holds(main_b));
  EXPECT_TRUE(holds(main_a)) << "the other tab of the window keeps its own";

  // A destroyed window closes nothing else, unless it is "main"; what windows held went
  // with their pages.
  host->wins["qx-win-1"] = {"chart"};
  events.on_destroyed(*host, "qx-win-1");
  EXPECT_TRUE(host->closed.empty()) << "a detached window's end closes nothing else";
  host->wins["qx-win-2"] = {"x"};
  host->wins["qx-win-3"] = {"y"};
  events.on_destroyed(*host, "main");
  EXPECT_TRUE(holds(main_a)) << "a page's holdings go with the page, not with its window";
  // Compared as a set, so the order of the requests does not matter. qx-win-1 is among them
  // because this host still lists it after its end was reported; "main" itself is not asked to
  // close.
  EXPECT_EQ(std::set<std::string>(host->closed.begin(), host->closed.end()),
            (std::set<std::string>{"qx-win-1", "qx-win-2", "qx-win-3"}));
  events.on_page_closed(main_a.serial());
  EXPECT_FALSE(holds(main_a));
  EXPECT_EQ(charts->sessions()->size(), sessions_before - 3);
}

// Menu ids match exactly, so a different case or a trailing space does nothing. Showing undoes
// both hiding and minimising before it gives focus, unlike the focus command, which leaves a
// hidden window hidden.
TEST_F(WindowEventsTest, TrayMenuShowsMainOrQuitsWithZero) {
  std::vector<int> quits;
  auto quit = [&](int code) { quits.push_back(code); };
  host->wins["main"].hidden = true;
  host->wins["main"].minimized = true;
  for (std::string_view id : {"tray-Show", "tray-show ", "other"}) platform::on_tray_menu_event(*host, id, quit);
  EXPECT_TRUE(host->wins["main"].hidden);
  EXPECT_TRUE(quits.empty());
  platform::on_tray_menu_event(*host, "tray-show", quit);
  EXPECT_FALSE(host->wins["main"].hidden);
  EXPECT_FALSE(host->wins["main"].minimized);
  EXPECT_TRUE(host->wins["main"].focused);
  // Quitting ignores active plans and asks no window to close.
  plans = 3;
  platform::on_tray_menu_event(*host, "tray-quit", quit);
  EXPECT_EQ(quits, std::vector<int>{0});
  EXPECT_TRUE(host->closed.empty());
  // Without a main window, "tray-show" has nothing to do.
  host->wins.erase("main");
  // There is nothing to compare here: the test passes if the call returns normally with the window
  // gone.
  platform::on_tray_menu_event(*host, "tray-show", quit);
}

TEST(WindowEventsWithoutStorage, MainClosesAndNothingIsReleased) {
  TempDir dir;
  const auto blocker = dir.path() / "file";
  { std::ofstream(blocker) << "x"; }
  // The data directory would lie beneath a regular file, so it cannot be created and the program
  // starts without its storage.
  AppHarness h(blocker / "data");
  // Makes sure the start really failed as intended; with a hub present, the checks below would
  // prove nothing about this case.
  ASSERT_FALSE(h.hub());
  MemoryHost host;
  host.wins["main"] = {"Orvex"};
  host.wins["qx-win-1"] = {"chart"};
  platform::WindowEvents events(app::window_lifecycle(h.app));
  EXPECT_FALSE(events.on_close_requested(host, "main"));
  events.on_destroyed(host, "main");
  // The end of "main" still closes the other windows, as that needs only the host and none of the
  // services.
  EXPECT_EQ(host.closed, std::vector<std::string>{"qx-win-1"});
}

}  // namespace
}  // namespace qx::app
