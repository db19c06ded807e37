// The window-mode module: GTK's main loop, the main and detached windows as GTK windows
// holding WebKit views that load the front end from the bridge server, and the tray.
// Loaded by the core with dlopen in window mode only (see platform/desktop_shell.hpp);
// everything it needs of the core comes through DesktopHooks.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/desktop_shell.hpp"
#include "tray.hpp"

namespace qx::platform {

namespace {

// Runs a posted function on the GTK thread, once.
gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // Removing the source makes it one-shot; GLib then calls drop_posted, which frees the function.
  return G_SOURCE_REMOVE;
}
void drop_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Callable from any thread. The function moves to the heap because it outlives this call, and the
// source owns it until drop_posted runs. All posts share one priority, so they run in the order
// they were queued.
void post_to_gtk(std::function<void()> fn) {
  // An idle source rather than g_main_context_invoke: invoke would run at once when
  // called on the GTK thread, out of order with what is already queued.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), drop_posted);
}

// True only while the calling thread holds the default context, as it does inside a running main
// loop. Before the loop runs this is false even on the thread that will run it.
bool on_gtk_thread() { return g_main_context_is_owner(g_main_context_default()); }

}  // namespace

// Window state is split by thread: wins_ belongs to the GTK thread, while keys_ has its own mutex
// so that key_of can be asked from elsewhere. open fills both maps and destroyed empties both, so
// a label has a key just as long as it has a window.
class GtkWindowHost final : public DesktopWindows {
 public:
  explicit GtkWindowHost(DesktopHooks hooks) : hooks_(std::move(hooks)) {
    // One context for every window: the session cookie that the main window receives
    // serves the detached windows too. The pages' local storage is kept where the core
    // says; the session cookie has no expiry and is never written.
    if (!hooks_.web_data_dir.empty()) {
      const std::string data = hooks_.web_data_dir + "/data";
      const std::string cache = hooks_.web_data_dir + "/cache";
      WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
          "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
      context_ = webkit_web_context_new_with_website_data_manager(manager);
      // The context holds its own reference to the manager.
      g_object_unref(manager);
    } else {
      // With no directory given, the pages' data lives in memory and ends with the context.
      context_ = webkit_web_context_new_ephemeral();
    }
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  }
  ~GtkWindowHost() override { g_object_unref(context_); }

  // Must be set before the first open or create: the page script, the detached windows' addresses
  // and the navigation check read it, and no lock guards it.
  void set_origin(std::string origin) override { origin_ = std::move(origin); }

  std::optional<std::string> key_of(std::string_view label) const override {
    std::lock_guard lock(keys_mutex_);
    auto it = keys_.find(label);
    if (it == keys_.end()) return std::nullopt;
    // Returned as a copy, since destroyed may erase the entry as soon as the lock is released.
    return it->second;
  }

  WindowResult open(const DesktopWindowSpec& spec) override;
  bool build_tray(std::string icon_png, std::function<void(std::string_view)> on_menu) override {
    tray_ = Tray::build(std::move(on_menu), icon_png);
    return tray_ != nullptr;
  }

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
    // A string_view need not end in a null byte, which GTK's C string does.
    const std::string t(title);
    return with(label, [&](GtkWindow* w) { gtk_window_set_title(w, t.c_str()); });
  }
  // This only asks: GTK sends the window a delete event, which close_requested may still turn
  // down. Success therefore doesn't mean the window is gone; its entry stays until destroyed runs.
  WindowResult close(std::string_view label) override { return with(label, gtk_window_close); }

  // On the GTK thread the window is opened directly, because waiting there would block the very
  // loop that has to run the posted function. Any other thread posts the work and blocks until it
  // has run, so the loop must be running by then.
  WindowResult create(const DetachedWindow& window, const std::shared_ptr<Page>&) override {
    DesktopWindowSpec spec{window.label, window.title, origin_ + window.address, 1160, 760, 520, 360, true};
    if (on_gtk_thread()) return open(spec);
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto done = std::make_shared<std::promise<WindowResult>>();
    auto result = done->get_future();
    post_to_gtk([this, spec, done] { done->set_value(open(spec)); });
    return result.get();
  }

  bool tray_available() const override { return tray_ && tray_->host_present(); }

  // GTK signal handlers.
  bool close_requested(const std::string& label) {
    // Without a hook the answer is false, and GTK goes on to destroy the window.
    return hooks_.close_requested && hooks_.close_requested(*this, label);
  }
  void destroyed(const std::string& label);
  bool decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

 private:
  struct Win {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
  };
  // The pointer holds until the window's entry is erased, so use it at once and don't keep it.
  const Win* find(std::string_view label) const {
    auto it = wins_.find(label);
    return it == wins_.end() ? nullptr : &it->second;
  }
  template <class F>
  WindowResult with(std::string_view label, F f) {
    auto* w = find(label);
    if (!w) return tl::unexpected(WindowError::not_found(label));
    f(GTK_WINDOW(w->window));
    return {};
  }
  // The character after the origin must be a slash, or a longer port would pass as ours: with an
  // origin ending in port 4000, an address on port 40001 has the same prefix but continues with 1,
  // and is refused.
  bool own_address(std::string_view uri) const {
    return uri == origin_ || (uri.size() > origin_.size() && uri.substr(0, origin_.size()) == origin_ &&
                              uri[origin_.size()] == '/');
  }

  DesktopHooks hooks_;
  WebKitWebContext* context_ = nullptr;
  std::string origin_;
  std::unique_ptr<Tray> tray_;
  std::map<std::string, Win, std::less<>> wins_;  // GTK thread only
  mutable std::mutex keys_mutex_;
  std::map<std::string, std::string, std::less<>> keys_;
};

namespace {

// Data for one signal connection, which owns it and frees it through free_tag. The host is a plain
// pointer and must outlive its windows.
struct WindowTag {
  GtkWindowHost* host;
  std::string label;
};

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* tag = static_cast<WindowTag*>(data);
  // TRUE stops GTK's default handler, which would destroy the window.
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
  // This cast holds for navigation and new-window decisions only; a response decision is another
  // class, hence the early return.
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri_c = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view uri = uri_c ? uri_c : "";
  // A request for a new window fails this test even for our own address, so it takes the path
  // below and no window opens inside WebKit.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own_address(uri)) {
    webkit_policy_decision_use(decision);
    return true;
  }
  // Our windows never show another origin: a page there would hold the window's key.
  // A link the user followed goes to the default browser when the opener allows it.
  if (webkit_navigation_action_is_user_gesture(action) && hooks_.open_external) hooks_.open_external(uri);
  webkit_policy_decision_ignore(decision);
  return true;
}

// Runs on the GTK thread. Everything that can fail comes before the first widget is made, so a
// refusal leaves nothing to undo.
WindowResult GtkWindowHost::open(const DesktopWindowSpec& spec) {
  if (exists(spec.label)) return tl::unexpected(WindowError::exists(spec.label));
  std::string key;
  std::string source;
  // The hooks may throw, and an exception must not travel up through GLib's C frames when this
  // runs as a posted function; it would also leave create waiting without a result.
  try {
    key = hooks_.new_key();
    source = hooks_.page_script(spec.label, origin_, key);
  } catch (const std::exception& e) {
    return tl::unexpected(WindowError::failed(e.what()));
  }

  // The script itself checks the exact origin: WebKit's allow-list cannot name a port.
  const std::string allow = "http://127.0.0.1/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  // Injected before the page's own scripts run, and into the top frame only, so an embedded frame
  // doesn't receive the key.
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
    // GdkRGBA takes fractions, so 11 becomes 11/255, about 0.043. The style sheet below repeats
    // the same colour for the window around the view.
    const GdkRGBA bg{11 / 255.0, 14 / 255.0, 20 / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &bg);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: rgb(11,14,20); }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  // Each connection gets its own tag, because each frees its tag when it goes; a shared one would
  // be freed several times.
  g_signal_connect_data(window, "delete-event", G_CALLBACK(on_delete_event), new WindowTag{this, spec.label}, free_tag,
                        GConnectFlags(0));
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy), new WindowTag{this, spec.label}, free_tag,
                        GConnectFlags(0));
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy), new WindowTag{this, spec.label}, free_tag,
                        GConnectFlags(0));
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);

  {
    // Stored before the load starts, so key_of already knows the key when the page makes its first
    // request.
    std::lock_guard lock(keys_mutex_);
    keys_[spec.label] = key;
  }
  wins_[spec.label] = Win{window, view};
  webkit_web_view_load_uri(view, spec.uri.c_str());
  gtk_widget_show_all(window);
  return {};
}

void GtkWindowHost::destroyed(const std::string& label) {
  // The entries go first, so the hooks below see the window as gone. The lock is released before
  // them too, because a hook that calls key_of would otherwise deadlock.
  wins_.erase(label);
  {
    std::lock_guard lock(keys_mutex_);
    keys_.erase(label);
  }
  if (hooks_.destroyed) hooks_.destroyed(*this, label);
  // Checked after the destroyed hook, so a window opened by that hook keeps this from firing.
  if (wins_.empty() && hooks_.last_window_gone) hooks_.last_window_gone();
}

namespace {

// open_display has to succeed before run, since it creates the loop that run and quit use.
class GtkShell final : public DesktopShell {
 public:
  ~GtkShell() override {
    if (loop_) g_main_loop_unref(loop_);
  }
  bool open_display() override {
    // Unlike gtk_init, this returns false when no display can be opened instead of ending the
    // process.
    if (!gtk_init_check(nullptr, nullptr)) return false;
    loop_ = g_main_loop_new(nullptr, FALSE);
    return true;
  }
  std::shared_ptr<DesktopWindows> make_windows(DesktopHooks hooks) override {
    return std::make_shared<GtkWindowHost>(std::move(hooks));
  }
  void post(std::function<void()> fn) override { post_to_gtk(std::move(fn)); }
  void run() override { g_main_loop_run(loop_); }
  void quit() override {
    GMainLoop* loop = loop_;
    // Posted rather than called directly, so functions queued earlier still run, and a quit that
    // comes before run takes effect once the loop starts.
    post_to_gtk([loop] { g_main_loop_quit(loop); });
  }

 private:
  GMainLoop* loop_ = nullptr;
};

}  // namespace

}  // namespace qx::platform

// C linkage keeps the name unmangled, so it can be looked up after dlopen. A version that differs
// from the module's own gives null; otherwise the caller owns the new shell.
extern "C" __attribute__((visibility("default"))) qx::platform::DesktopShell* qx_desktop_shell_create(int version) {
  if (version != qx::platform::kDesktopModuleVersion) return nullptr;
  return new qx::platform::GtkShell();
}
