#include "platform/window_mode.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <optional>

#include "commands/dispatcher.hpp"
#include "platform/access.hpp"
#include "platform/bridge_server.hpp"
#include "platform/opener.hpp"
#include "platform/tray.hpp"
#include "platform/windows.hpp"
#include "qx/model/json_write.hpp"
#include "shell/app.hpp"
#include "shell/app_state.hpp"

namespace qx::platform {

namespace {

struct WindowSpec {
  std::string label;
  std::string title;
  std::string uri;  // absolute, on our origin
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool dark_background = false;
};

// Runs a posted function on the GTK thread, once.
gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void drop_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

void post_to_gtk(std::function<void()> fn) {
  // An idle source rather than g_main_context_invoke: invoke would run at once when
  // called on the GTK thread, out of order with what is already queued.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), drop_posted);
}

bool on_gtk_thread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace

class GtkWindowHost final : public WindowHost {
 public:
  GtkWindowHost(WindowEvents& events, std::shared_ptr<UrlOpener> opener, std::function<void()> last_window_gone)
      : events_(events), opener_(std::move(opener)), last_window_gone_(std::move(last_window_gone)) {
    // One ephemeral context for every window: the session cookie that the main window
    // receives serves the detached windows too, and nothing is written to disk.
    context_ = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  }
  ~GtkWindowHost() override { g_object_unref(context_); }

  void set_origin(std::string origin) { origin_ = std::move(origin); }
  void set_tray(Tray* tray) { tray_ = tray; }

  // Any thread: the key that the page of `label` must present.
  std::optional<std::string> key_of(std::string_view label) const {
    std::lock_guard lock(keys_mutex_);
    auto it = keys_.find(label);
    if (it == keys_.end()) return std::nullopt;
    return it->second;
  }

  WindowResult open_window(const WindowSpec& spec);

  std::vector<std::string> labels() const override {
    std::vector<std::string> out;
    for (const auto& [label, w] : wins_) out.push_back(label);
    return out;
  }
  bool exists(std::string_view label) const override { return wins_.find(label) != wins_.end(); }
  std::optional<std::string> title(std::string_view label) const override {
    auto* w = find(label);
    if (!w) return std::nullopt;
    const char* t = gtk_window_get_title(GTK_WINDOW(w->window));
    if (!t) return std::nullopt;
    return std::string(t);
  }
  WindowResult show(std::string_view label) override {
    return with(label, [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
  }
  WindowResult hide(std::string_view label) override {
    return with(label, [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
  }
  WindowResult minimize(std::string_view label) override { return with(label, gtk_window_iconify); }
  WindowResult unminimize(std::string_view label) override { return with(label, gtk_window_deiconify); }
  WindowResult set_focus(std::string_view label) override {
    return with(label, [](GtkWindow* w) {
      // Presenting a hidden window would show it; focus alone never does.
      if (gtk_widget_get_visible(GTK_WIDGET(w))) gtk_window_present(w);
    });
  }
  WindowResult set_title(std::string_view label, std::string_view title) override {
    const std::string t(title);
    return with(label, [&](GtkWindow* w) { gtk_window_set_title(w, t.c_str()); });
  }
  WindowResult close(std::string_view label) override { return with(label, gtk_window_close); }

  WindowResult create(const DetachedWindow& window, const std::shared_ptr<Page>&) override {
    WindowSpec spec{window.label, window.title, origin_ + window.address, 1160, 760, 520, 360, true};
    if (on_gtk_thread()) return open_window(spec);
    auto done = std::make_shared<std::promise<WindowResult>>();
    auto result = done->get_future();
    post_to_gtk([this, spec, done] { done->set_value(open_window(spec)); });
    return result.get();
  }

  bool tray_available() const override { return tray_ && tray_->host_present(); }

  // GTK signal handlers.
  bool close_requested(const std::string& label) { return events_.on_close_requested(*this, label); }
  void destroyed(const std::string& label);
  bool decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

 private:
  struct Win {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
  };
  const Win* find(std::string_view label) const {
    auto it = wins_.find(label);
    return it == wins_.end() ? nullptr : &it->second;
  }
  template <class F>
  WindowResult with(std::string_view label, F f) {
    auto* w = find(label);
    if (!w) return tl::unexpected("window '" + std::string(label) + "' not found");
    f(GTK_WINDOW(w->window));
    return {};
  }
  bool own_address(std::string_view uri) const {
    return uri == origin_ || (uri.size() > origin_.size() && uri.substr(0, origin_.size()) == origin_ &&
                              uri[origin_.size()] == '/');
  }

  WindowEvents& events_;
  std::shared_ptr<UrlOpener> opener_;
  std::function<void()> last_window_gone_;
  WebKitWebContext* context_ = nullptr;
  std::string origin_;
  Tray* tray_ = nullptr;
  std::map<std::string, Win, std::less<>> wins_;  // GTK thread only
  mutable std::mutex keys_mutex_;
  std::map<std::string, std::string, std::less<>> keys_;
};

namespace {

struct WindowTag {
  GtkWindowHost* host;
  std::string label;
};

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* tag = static_cast<WindowTag*>(data);
  return tag->host->close_requested(tag->label) ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* tag = static_cast<WindowTag*>(data);
  tag->host->destroyed(tag->label);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  return static_cast<WindowTag*>(data)->host->decide(decision, type) ? TRUE : FALSE;
}

// Pages ask for no device, location or notification permission of ours.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

void free_tag(gpointer data, GClosure*) { delete static_cast<WindowTag*>(data); }

}  // namespace

bool GtkWindowHost::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return false;  // WebKit's own handling
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri_c = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view uri = uri_c ? uri_c : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own_address(uri)) {
    webkit_policy_decision_use(decision);
    return true;
  }
  // Our windows never show another origin: a page there would hold the window's key.
  // A link the user followed goes to the default browser when the opener allows it.
  if (webkit_navigation_action_is_user_gesture(action) && opener_) (void)opener_->open(uri);
  webkit_policy_decision_ignore(decision);
  return true;
}

WindowResult GtkWindowHost::open_window(const WindowSpec& spec) {
  if (exists(spec.label)) return tl::unexpected("a window labelled '" + spec.label + "' already exists");
  std::string key;
  try {
    key = random_hex(32);
  } catch (const std::exception& e) {
    return tl::unexpected(std::string(e.what()));
  }

  // The window's identity reaches only pages of our origin: WebKit's allow-list
  // cannot name a port, so the script checks the exact origin itself (and the windows
  // never navigate elsewhere); the property cannot be replaced by the page.
  std::string label_json;
  json::write_string(label_json, spec.label);
  std::string origin_json;
  json::write_string(origin_json, origin_);
  const std::string source =
      "(function(){if(location.origin!==" + origin_json + ")return;var l=" + label_json +
      ";var s=Object.freeze({label:l,ipcUrl:\"ws://\"+location.host+\"/ipc?window=\"+encodeURIComponent(l)+"
      "\"&key=" + key + "\"});Object.defineProperty(window,\"__ORVEX_SHELL__\",{value:s,writable:false,"
      "configurable:false});})();";
  const std::string allow = "http://127.0.0.1/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, nullptr));
  g_object_unref(content);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
  GdkGeometry hints{};
  hints.min_width = spec.min_width;
  hints.min_height = spec.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (spec.dark_background) {
    const GdkRGBA bg{11 / 255.0, 14 / 255.0, 20 / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &bg);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: rgb(11,14,20); }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  g_signal_connect_data(window, "delete-event", G_CALLBACK(on_delete_event), new WindowTag{this, spec.label}, free_tag,
                        GConnectFlags(0));
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy), new WindowTag{this, spec.label}, free_tag,
                        GConnectFlags(0));
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy), new WindowTag{this, spec.label}, free_tag,
                        GConnectFlags(0));
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);

  {
    std::lock_guard lock(keys_mutex_);
    keys_[spec.label] = key;
  }
  wins_[spec.label] = Win{window, view};
  webkit_web_view_load_uri(view, spec.uri.c_str());
  gtk_widget_show_all(window);
  return {};
}

void GtkWindowHost::destroyed(const std::string& label) {
  wins_.erase(label);
  {
    std::lock_guard lock(keys_mutex_);
    keys_.erase(label);
  }
  events_.on_destroyed(*this, label);
  if (wins_.empty() && last_window_gone_) last_window_gone_();
}

struct WindowMode::Impl {
  app::App& app;
  app::Dispatcher& dispatcher;
  app::App* app_ptr = nullptr;
  WindowEvents events{app};
  std::shared_ptr<GtkWindowHost> host;
  std::unique_ptr<BridgeServer> server;
  std::unique_ptr<Tray> tray;
  GMainLoop* loop = nullptr;
  std::atomic<int> exit_code{0};
  std::atomic<bool> quitting{false};

  Impl(app::App& a, app::Dispatcher& d) : app(a), dispatcher(d) {}
  ~Impl() {
    if (server) server->stop();
    if (loop) g_main_loop_unref(loop);
  }
};

WindowMode::WindowMode(app::App& app, app::Dispatcher& dispatcher) : impl_(std::make_unique<Impl>(app, dispatcher)) {}

WindowMode::~WindowMode() = default;

bool WindowMode::open_display() { return gtk_init_check(nullptr, nullptr); }

void WindowMode::post(std::function<void()> fn) { post_to_gtk(std::move(fn)); }

std::shared_ptr<WindowHost> WindowMode::host() const { return impl_->host; }

BridgeServer* WindowMode::server() const { return impl_->server.get(); }

void WindowMode::quit(int code) {
  if (impl_->quitting.exchange(true)) return;
  impl_->exit_code = code;
  GMainLoop* loop = impl_->loop;
  post_to_gtk([loop] { g_main_loop_quit(loop); });
}

tl::expected<void, std::string> WindowMode::start(std::uint16_t port,
                                                  const std::function<tl::expected<void, std::string>()>& setup) {
  auto& impl = *impl_;
  impl.loop = g_main_loop_new(nullptr, FALSE);
  auto opener = impl.app.objects().get<UrlOpener>();
  // The shell's default: the program ends when its last window has closed.
  impl.host = std::make_shared<GtkWindowHost>(impl.events, opener, [this] { quit(0); });

  ServerOptions options;
  options.port = port;
  options.on_call = [&impl](IncomingCall call) {
    impl.dispatcher.route(std::move(call), [](std::function<void()> fn) { post_to_gtk(std::move(fn)); });
  };
  options.window_key = [host = impl.host](std::string_view label) { return host->key_of(label); };
  auto server = BridgeServer::start(std::move(options));
  if (!server) return tl::unexpected(server.error());
  impl.server = std::move(*server);
  impl.host->set_origin("http://127.0.0.1:" + std::to_string(impl.server->port()));

  // "main" loads the launch address: its one-time code gives this launch's session
  // cookie to the shared web context, which every later window then carries.
  WindowSpec main{std::string(kMainLabel), "Orvex", impl.server->launch_address(), 1440, 900, 960, 600, false};
  if (auto made = impl.host->open_window(main); !made) return tl::unexpected("cannot create the main window: " + made.error());
  impl.app.objects().manage<WindowHost>(impl.host);
  impl.app.set_event_sink(impl.server.get());

  // Set-up runs before the loop turns, so no call is served before it has finished.
  if (auto st = setup(); !st) return st;
  impl.dispatcher.set_ready();

  // The tray exists only after a full start: without plans there is nothing to watch.
  if (impl.app.objects().get<app::AppState>()) {
    impl.tray = Tray::build(
        [this](std::string_view id) { on_tray_menu_event(*impl_->host, id, [this](int code) { quit(code); }); });
    impl.host->set_tray(impl.tray.get());
    if (!impl.tray) std::fprintf(stderr, "[Orvex] WARN: the tray icon could not be built\n");
  }
  std::fprintf(stderr, "[Orvex] window mode on 127.0.0.1:%u\n", static_cast<unsigned>(impl.server->port()));
  return {};
}

int WindowMode::run() {
  auto& impl = *impl_;
  if (!impl.quitting.load()) g_main_loop_run(impl.loop);
  impl.app.set_event_sink(nullptr);
  if (impl.server) impl.server->stop();
  return impl.exit_code.load();
}

}  // namespace qx::platform
