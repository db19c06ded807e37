#include "platform/window_mode.hpp"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/access.hpp"
#include "platform/assets.hpp"
#include "platform/bridge_server.hpp"
#include "platform/command_handler.hpp"
#include "platform/desktop_shell.hpp"
#include "platform/opener.hpp"
#include "platform/page_notifier.hpp"
#include "platform/windows.hpp"
#include "qx/model/json_value.hpp"
#include "qx/model/json_write.hpp"

namespace qx::platform {

namespace {

// Tells the page of `label` that it runs inside the shell and which key its socket
// presents. The identity reaches only pages of our exact origin (the module's allow-list
// cannot name a port, and the windows never navigate elsewhere); the page cannot replace
// the property.
std::string page_script(std::string_view label, std::string_view origin, std::string_view key) {
  std::string label_json;
  json::write_string(label_json, label);
  std::string origin_json;
  json::write_string(origin_json, origin);
  return "(function(){if(location.origin!==" + origin_json + ")return;var l=" + label_json +
         ";var s=Object.freeze({label:l,ipcUrl:\"ws://\"+location.host+\"/ipc?window=\"+encodeURIComponent(l)+"
         "\"&key=" + std::string(key) + "\"});Object.defineProperty(window,\"__ORVEX_SHELL__\",{value:s,writable:false,"
         "configurable:false});})();";
}

std::string tray_icon() {
  const EmbeddedAsset* icon = find_asset("/orvex-icon.png");
  if (!icon) return {};
  auto png = decompress_asset(*icon);
  return png ? std::move(*png) : std::string();
}

}  // namespace

struct WindowMode::Impl {
  WindowModeWiring wiring;
  CommandHandler& handler;
  WindowEvents events{wiring.lifecycle};
  std::unique_ptr<DesktopShell> shell;
  std::shared_ptr<DesktopWindows> host;
  std::unique_ptr<BridgeServer> server;
  std::atomic<int> exit_code{0};
  std::atomic<bool> quitting{false};

  Impl(WindowModeWiring w, CommandHandler& h) : wiring(std::move(w)), handler(h) {}
  ~Impl() {
    if (wiring.notifier) wiring.notifier->set_pages(nullptr);
    if (server) server->stop();
  }
};

WindowMode::WindowMode(WindowModeWiring wiring, CommandHandler& handler)
    : impl_(std::make_unique<Impl>(std::move(wiring), handler)) {}

WindowMode::~WindowMode() = default;

bool WindowMode::open_display() {
  auto shell = load_desktop_shell();
  if (!shell) {
    std::fprintf(stderr, "[Orvex] WARN: window mode is not available: %s\n", shell.error().message().c_str());
    return false;
  }
  if (!(*shell)->open_display()) return false;
  impl_->shell = std::move(*shell);
  return true;
}

void WindowMode::post(std::function<void()> fn) { impl_->shell->post(std::move(fn)); }

std::shared_ptr<WindowHost> WindowMode::host() const { return impl_->host; }

BridgeServer* WindowMode::server() const { return impl_->server.get(); }

void WindowMode::quit(int code) {
  if (impl_->quitting.exchange(true)) return;
  impl_->exit_code = code;
  impl_->shell->quit();
}

tl::expected<void, StartError> WindowMode::start(std::uint16_t port,
                                                 const std::function<tl::expected<void, StartError>()>& setup,
                                                 std::uint16_t preferred_port) {
  auto& impl = *impl_;
  auto opener = impl.wiring.opener;
  DesktopHooks hooks;
  hooks.close_requested = [&impl](WindowHost& host, std::string_view label) {
    return impl.events.on_close_requested(host, label);
  };
  hooks.destroyed = [&impl](WindowHost& host, std::string_view label) { impl.events.on_destroyed(host, label); };
  // The shell's default: the program ends when its last window has closed.
  hooks.last_window_gone = [this] { quit(0); };
  hooks.open_external = [opener](std::string_view uri) {
    if (opener) (void)opener->open(uri);
  };
  hooks.new_key = [] { return random_hex(32); };
  hooks.page_script = page_script;
  // The pages' settings (the legal acknowledgement, layout, theme, language) live in
  // their local storage, so it is kept in the data folder from one start to the next.
  if (const auto& dir = impl.wiring.data_dir) hooks.web_data_dir = (*dir / "webview").string();
  impl.host = impl.shell->make_windows(std::move(hooks));

  ServerOptions options;
  options.port = port;
  options.preferred_port = preferred_port;
  auto notifier = impl.wiring.notifier;
  if (notifier)
    options.on_notice = [notifier](const std::shared_ptr<Page>& page, const json::JsonValue& frame) {
      notifier->on_page_frame(*page, frame);
    };
  options.on_call = [&impl](IncomingCall call) {
    impl.handler.route(std::move(call), [&impl](std::function<void()> fn) { impl.shell->post(std::move(fn)); });
  };
  options.window_key = [host = impl.host](std::string_view label) { return host->key_of(label); };
  // A page gives back what it held as its socket closes (a reload, a destroyed window),
  // in turn with the window events.
  options.on_page = [&impl](const std::shared_ptr<Page>& page, bool open) {
    if (!open) impl.shell->post([&impl, serial = page->serial()] { impl.events.on_page_closed(serial); });
  };
  auto server = BridgeServer::start(std::move(options));
  if (!server) return tl::unexpected(server.error());
  impl.server = std::move(*server);
  impl.host->set_origin("http://127.0.0.1:" + std::to_string(impl.server->port()));
  if (notifier) notifier->set_pages([s = impl.server.get()] { return s->pages(); });

  // "main" loads the launch address: its one-time code gives this launch's session
  // cookie to the shared web context, which every later window then carries.
  DesktopWindowSpec main{std::string(kMainLabel), "Orvex", impl.server->launch_address(), 1440, 900, 960, 600, false};
  if (auto made = impl.host->open(main); !made)
    return tl::unexpected(StartError::window("cannot create the main window: " + made.error().message()));
  if (impl.wiring.host_ready) impl.wiring.host_ready(impl.host);
  if (impl.wiring.event_sink) impl.wiring.event_sink(impl.server.get());

  // Set-up runs before the loop turns, so no call is served before it has finished.
  if (auto st = setup(); !st) return st;
  impl.handler.set_ready();

  // The tray exists only after a full start: without plans there is nothing to watch.
  if (impl.wiring.wants_tray && impl.wiring.wants_tray()) {
    const bool built = impl.host->build_tray(
        tray_icon(), [this](std::string_view id) { on_tray_menu_event(*impl_->host, id, [this](int code) { quit(code); }); });
    if (!built) std::fprintf(stderr, "[Orvex] WARN: the tray icon could not be built\n");
  }
  std::fprintf(stderr, "[Orvex] window mode on 127.0.0.1:%u\n", static_cast<unsigned>(impl.server->port()));
  return {};
}

int WindowMode::run() {
  auto& impl = *impl_;
  if (!impl.quitting.load()) impl.shell->run();
  if (impl.wiring.event_sink) impl.wiring.event_sink(nullptr);
  if (impl.wiring.notifier) impl.wiring.notifier->set_pages(nullptr);
  if (impl.server) impl.server->stop();
  return impl.exit_code.load();
}

}  // namespace qx::platform
