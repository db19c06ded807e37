// Window mode on a real X display (the test runs under xvfb-run and dbus-run-session):
// the main window and a detached chart window as GTK windows with WebKit views that
// load the front end from the bridge server, screenshots of both, and the window
// events of closing them.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "charts/chart_service.hpp"
#include "charts/chart_sessions.hpp"
#include "commands/dispatcher.hpp"
#include "harness.hpp"
#include "platform/assets.hpp"
#include "platform/bridge_server.hpp"
#include "platform/opener.hpp"
#include "platform/window_mode.hpp"
#include "platform/windows.hpp"
#include "qx/model/json_read.hpp"
#include "shell/platform_wiring.hpp"

namespace qx::app {
namespace {

using test::make_call;
using test::RecordingPage;
using test::TempDir;

// Turns the GTK loop on this thread until `done` holds; false when it never does.
bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(90)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}

// Lets the pages paint: the loop turns for a while with nothing to wait for.
void settle(std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
}

std::filesystem::path screenshot_dir() {
  const char* d = std::getenv("QX_SCREENSHOT_DIR");
  std::filesystem::path dir = d && *d ? d : std::filesystem::temp_directory_path() / "orvex-screenshots";
  std::filesystem::create_directories(dir);
  return dir;
}

// What the screen shows, as a person would see it: the X server's picture of the
// screen, cut to the window's size (no window manager places windows elsewhere).
// Taken again until the page has painted its text: a flat background compresses to a
// few hundred bytes, a page with its heading and status to several thousand.
std::filesystem::path screenshot(const std::string& name, int width, int height) {
  const auto path = screenshot_dir() / name;
  const std::string cmd = "import -window root -crop " + std::to_string(width) + "x" + std::to_string(height) +
                          "+0+0 +repage '" + path.string() + "'";
  for (int attempt = 0; attempt < 90; ++attempt) {
    std::filesystem::remove(path);
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    if (std::filesystem::exists(path) && std::filesystem::file_size(path) > 2000) break;
    settle(std::chrono::milliseconds(1000));
  }
  return path;
}

TEST(WindowMode, OpensMainAndADetachedWindowAndGivesBackWhatAClosedOneHeld) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  // The stand-in page of a core-only build never connects, and the wait for it would
  // only end in a timeout that hides why.
  ASSERT_TRUE(platform::embedded_front_end_built())
      << "this build embeds no front end (web/dist was missing), so no page can connect: "
         "run scripts/build-web, then build again";
  TempDir dir;
  AppOptions options;
  options.workers = 2;
  options.blocking_threads = 2;
  options.data_dir = dir.path();
  App app(options);
  Dispatcher dispatcher(app);
  std::vector<std::string> opened;
  app.objects().url_opener.set(std::make_shared<platform::UrlOpener>(
      [&](const std::vector<std::string>& argv) -> tl::expected<void, platform::OpenError> {
        opened.push_back(argv.at(1));
        return {};
      }));

  // The count of active plans is the test's to set, in place of the plan monitor's.
  std::optional<std::size_t> plans;
  auto wiring = window_mode_wiring(app);
  wiring.lifecycle.active_plans = [&plans] { return plans; };
  platform::WindowMode mode(std::move(wiring), dispatcher);
  ASSERT_TRUE(mode.open_display());
  auto started = mode.start(0, [&] { return setup_app(app); });
  ASSERT_TRUE(started.has_value()) << started.error().message();
  auto host = mode.host();
  auto charts = app.objects().charts.get();
  ASSERT_TRUE(host && charts);

  // The main window's page proves its key and connects.
  ASSERT_TRUE(pump_until([&] { return mode.server()->open_pages() == 1; })) << "the main page never connected";

  auto page = std::make_shared<RecordingPage>("main");
  dispatcher.handle(make_call(1, "open_detached_window",
                              R"({"symbolId":"CRYPTO:BINANCE:BTCUSDT","timeframe":"1h","linkGroup":"BLUE"})", page));
  ASSERT_TRUE(pump_until([&] { return page->has(1); }));
  EXPECT_EQ(page->wait(1).body, R"x({"label":"qx-win-1","title":"Orvex — BTCUSDT (1h)","isMain":false})x");
  ASSERT_TRUE(pump_until([&] { return mode.server()->open_pages() == 2; })) << "the detached page never connected";

  dispatcher.handle(make_call(2, "list_open_windows", "{}", page));
  EXPECT_EQ(page->wait(2).body,
            R"([{"label":"main","title":"Orvex","isMain":true},)"
            R"x({"label":"qx-win-1","title":"Orvex — BTCUSDT (1h)","isMain":false}])x");

  // One window on screen at a time, so each picture shows that window alone.
  ASSERT_TRUE(host->hide("qx-win-1"));
  settle(std::chrono::milliseconds(500));
  const auto main_png = screenshot("window-mode-main.png", 1440, 900);
  ASSERT_TRUE(host->show("qx-win-1"));
  ASSERT_TRUE(host->hide("main"));
  settle(std::chrono::milliseconds(500));
  const auto detached_png = screenshot("window-mode-detached.png", 1160, 760);
  ASSERT_TRUE(host->show("main"));
  for (const auto& p : {main_png, detached_png}) {
    ASSERT_TRUE(std::filesystem::exists(p)) << p;
    EXPECT_GT(std::filesystem::file_size(p), 2000u) << p;
  }

  // What the detached window held goes with its page; the main window's stays.
  std::uint64_t main_page = 0, detached_page = 0;
  for (const auto& p : mode.server()->pages()) (p->label() == "main" ? main_page : detached_page) = p->serial();
  ASSERT_TRUE(main_page && detached_page);
  // Each page holds a chart pane of its own.
  auto holds = [&](std::uint64_t p) { return !charts->panes_of_page_for_testing(p).empty(); };
  for (auto p : {main_page, detached_page}) {
    const auto key = charts::ChartService::page_pane_key(p, "pane");
    charts->hold(p, key);
    ASSERT_TRUE(charts::reset_chart_session(*charts, key).has_value());
  }
  dispatcher.handle(make_call(3, "close_detached_window", R"({"label":"qx-win-1"})", page));
  EXPECT_EQ(page->wait(3).body, "null");
  ASSERT_TRUE(pump_until([&] { return !host->exists("qx-win-1"); }));
  ASSERT_TRUE(pump_until([&] { return mode.server()->open_pages() == 1; }));
  ASSERT_TRUE(pump_until([&] { return !holds(detached_page); }));
  EXPECT_TRUE(holds(main_page));

  // With an active plan, closing "main" keeps it (no tray host here: minimised).
  plans = 1;
  ASSERT_TRUE(host->close("main"));
  settle(std::chrono::milliseconds(200));
  EXPECT_TRUE(host->exists("main"));
  EXPECT_TRUE(holds(main_page));

  // Without one, it closes, gives back its state and the program ends with 0.
  plans = 0;
  ASSERT_TRUE(host->close("main"));
  ASSERT_TRUE(pump_until([&] { return !host->exists("main"); }));
  // Its page gives back what it held as its socket closes.
  EXPECT_TRUE(pump_until([&] { return !holds(main_page); }));
  EXPECT_EQ(mode.run(), 0);
  EXPECT_TRUE(opened.empty());
  app.shutdown();
}

}  // namespace
}  // namespace qx::app
