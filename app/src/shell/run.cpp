#include "shell/run.hpp"

#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <atomic>
#include <thread>

#include "commands/app.hpp"
#include "commands/dispatcher.hpp"
#include "platform/assets.hpp"
#include "platform/bridge_server.hpp"
#include "platform/browser_windows.hpp"
#include "platform/notifications.hpp"
#include "platform/opener.hpp"
#include "platform/page_notifier.hpp"
#include "platform/port_memory.hpp"
#include "platform/runtime.hpp"
#include "platform/window_mode.hpp"
#include "qx/math/market_clock.hpp"
#include "shell/platform_wiring.hpp"
#include "shell/setup.hpp"
#include "shell/test_stand_ins.hpp"

namespace qx::app {

namespace {

enum class ShellMode { Browser, Window };

bool env_is(const char* name, std::string_view value) {
  const char* v = std::getenv(name);
  return v && value == v;
}

ShellMode choose_mode() {
  if (env_is("ORVEX_BROWSER", "1")) return ShellMode::Browser;
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  if ((x && *x) || (w && *w)) return ShellMode::Window;
  return ShellMode::Browser;
}

// The application's configuration, built on a thread of its own with an 8 MiB stack.
struct Context {
  AppOptions options;
  std::string error;
};

void* build_context(void* arg) {
  auto* ctx = static_cast<Context*>(arg);
  ctx->options.test_hooks = env_is("ORVEX_TEST_HOOKS", "1");
  auto dir = resolve_data_dir();
  ctx->options.data_dir = dir.dir;
  ctx->options.data_dir_error = dir.error;
  if (!platform::find_asset("/index.html")) ctx->error = "the embedded front end has no index.html";
  return nullptr;
}

bool run_context_thread(Context& ctx) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_context, &ctx);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  pthread_join(thread, nullptr);
  return true;
}

std::optional<std::uint16_t> port_from_env(std::string& error) {
  const char* p = std::getenv("ORVEX_PORT");
  if (!p || !*p) return std::uint16_t{0};
  unsigned v = 0;
  auto [end, ec] = std::from_chars(p, p + std::strlen(p), v);
  if (ec != std::errc() || *end != '\0' || v > 65535) {
    error = "ORVEX_PORT must be a port number from 0 to 65535";
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

// The data folder's own port, asked for first when ORVEX_PORT does not fix one: the
// pages' settings live with their origin.
std::uint16_t preferred_port(const AppOptions& options, std::uint16_t fixed) {
  if (fixed != 0 || !options.data_dir) return 0;
  return platform::kept_port(*options.data_dir).value_or(0);
}

// Keeps the first port a data folder got. A kept port that another program held this
// time stays kept: the next start asks for it again.
void keep_served_port(const AppOptions& options, std::uint16_t fixed, std::uint16_t preferred, std::uint16_t got) {
  if (fixed != 0 || !options.data_dir) return;
  if (preferred == 0) {
    if (!platform::keep_port(*options.data_dir, got))
      std::fprintf(stderr, "[Orvex] WARN: the port could not be kept in the data folder; the next start takes a new one\n");
  } else if (got != preferred) {
    std::fprintf(stderr,
                 "[Orvex] WARN: port %u of this data folder is taken; pages opened now keep their settings apart\n",
                 static_cast<unsigned>(preferred));
  }
}

// Window mode until "tray-quit", a quit signal or the last window closed.
int run_windowed(App& app, platform::WindowMode& mode, std::uint16_t port, const sigset_t& quit_signals) {
  const auto preferred = preferred_port(app.options(), port);
  if (auto st = mode.start(port, [&app] { return setup_app(app); }, preferred); !st) {
    std::fprintf(stderr, "[Orvex] FATAL: set-up failed: %s\n", st.error().message().c_str());
    app.shutdown();
    return 1;
  }
  keep_served_port(app.options(), port, preferred, mode.server()->port());
  std::atomic<bool> ended{false};
  std::thread signals([&mode, &ended, quit_signals] {
    int sig = 0;
    while (sigwait(&quit_signals, &sig) != 0) {
    }
    if (ended.load()) return;
    std::fprintf(stderr, "[Orvex] quitting on signal %d\n", sig);
    mode.quit(0);
  });
  const int rc = mode.run();
  ended = true;
  pthread_kill(signals.native_handle(), SIGTERM);
  signals.join();
  app.shutdown();
  return rc;
}

// Signals are taken by sigwait on the calling thread only; every thread started from
// there on inherits the mask.
sigset_t block_quit_signals() {
  sigset_t quit_signals;
  sigemptyset(&quit_signals);
  sigaddset(&quit_signals, SIGTERM);
  sigaddset(&quit_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &quit_signals, nullptr);
  return quit_signals;
}

// What the program cannot start without: its configuration, the market time zones and a
// valid port. The exit code, once the reason is on stderr, when one is missing.
std::optional<int> start_failure(Context& ctx, std::uint16_t& port) {
  if (!run_context_thread(ctx)) {
    std::fprintf(stderr, "[Orvex] FATAL: unable to create thread with 8MiB stack\n");
    return 101;
  }
  if (!ctx.error.empty()) {
    std::fprintf(stderr, "[Orvex] FATAL: creating the application context failed: %s\n", ctx.error.c_str());
    return 101;
  }
  // Equity clocks cannot run without their zones; refuse to start rather than show
  // wrong session times.
  if (auto zones = math::check_market_time_zones(); !zones) {
    std::fprintf(stderr, "[Orvex] FATAL: %s\n", zones.error().message().c_str());
    return 1;
  }
  std::string port_error;
  auto fixed = port_from_env(port_error);
  if (!fixed) {
    std::fprintf(stderr, "[Orvex] FATAL: %s\n", port_error.c_str());
    return 1;
  }
  port = *fixed;
  return std::nullopt;
}

// The opener and the notifier, which both shell modes hand to the application.
std::shared_ptr<platform::PageNotifier> manage_desktop_services(App& app) {
  app.objects().url_opener.set(std::make_shared<platform::UrlOpener>());
  // Where the machine has no desktop notification service, the open pages show them.
  auto notifier = std::make_shared<platform::PageNotifier>(platform::make_desktop_notifier());
  app.objects().notifier.set(notifier);
  app.objects().page_notifier.set(notifier);
  return notifier;
}

platform::ServerOptions browser_server_options(App& app, Dispatcher& dispatcher,
                                               const std::shared_ptr<platform::PageNotifier>& notifier,
                                               const std::shared_ptr<platform::BrowserWindowHost>& windows,
                                               std::uint16_t port, std::uint16_t preferred) {
  platform::ServerOptions options;
  options.port = port;
  options.preferred_port = preferred;
  options.on_notice = [notifier](const std::shared_ptr<platform::Page>& page, const json::JsonValue& frame) {
    notifier->on_page_frame(*page, frame);
  };
  options.on_call = [&app, &dispatcher](platform::IncomingCall call) {
    dispatcher.route(std::move(call), [&app](std::function<void()> fn) { app.runtime().post_shell(std::move(fn)); });
  };
  options.on_page = [windows](const std::shared_ptr<platform::Page>& page, bool open) {
    if (open) windows->page_opened(page);
    else windows->page_closed(page);
  };
  return options;
}

void announce_address(const platform::BridgeServer& server) {
  const std::string line = "[Orvex] open " + server.launch_address() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  std::fprintf(stderr, "[Orvex] serving on 127.0.0.1:%u\n", static_cast<unsigned>(server.port()));
}

// Browser mode until a quit signal: browser tabs stand in for windows.
int run_in_browser(App& app, Dispatcher& dispatcher, const std::shared_ptr<platform::PageNotifier>& notifier,
                   std::uint16_t port, const sigset_t& quit_signals) {
  // Window events run on the shell strand.
  platform::WindowEvents window_events(window_lifecycle(app));
  auto windows = platform::BrowserWindowHost::create(
      window_events, [&app](std::function<void()> fn) { app.runtime().post_shell(std::move(fn)); });
  app.objects().window_host.set(windows);
  if (auto st = setup_app(app); !st) {
    std::fprintf(stderr, "[Orvex] FATAL: set-up failed: %s\n", st.error().message().c_str());
    return 1;
  }

  const auto preferred = preferred_port(app.options(), port);
  auto options = browser_server_options(app, dispatcher, notifier, windows, port, preferred);
  // Synchronous commands run one at a time on the shell strand; asynchronous ones
  // become tasks on the runtime as they arrive.
  dispatcher.set_ready();
  auto server = platform::BridgeServer::start(std::move(options));
  if (!server) {
    std::fprintf(stderr, "[Orvex] FATAL: %s\n", server.error().message().c_str());
    return 1;
  }
  app.set_event_sink(server->get());
  notifier->set_pages([s = server->get()] { return s->pages(); });
  keep_served_port(app.options(), port, preferred, (*server)->port());
  announce_address(**server);

  int sig = 0;
  while (sigwait(&quit_signals, &sig) != 0) {
  }
  std::fprintf(stderr, "[Orvex] quitting on signal %d\n", sig);
  app.set_event_sink(nullptr);
  notifier->set_pages(nullptr);
  (*server)->stop();
  windows->stop();
  app.shutdown();
  return 0;
}

}  // namespace

int run() {
  const sigset_t quit_signals = block_quit_signals();
  signal(SIGPIPE, SIG_IGN);

  Context ctx;
  std::uint16_t port = 0;
  if (auto code = start_failure(ctx, port)) return *code;

  App app(ctx.options);
  Dispatcher dispatcher(app);
  if (ctx.options.test_hooks) register_test_stand_ins(app);
  auto notifier = manage_desktop_services(app);
  if (choose_mode() == ShellMode::Window) {
    platform::WindowMode mode(window_mode_wiring(app), dispatcher);
    if (mode.open_display()) return run_windowed(app, mode, port, quit_signals);
    std::fprintf(stderr, "[Orvex] WARN: the display cannot be opened; serving the front end in browser mode\n");
  }
  return run_in_browser(app, dispatcher, notifier, port, quit_signals);
}

}  // namespace qx::app
