#include "shell/platform_wiring.hpp"

#include <boost/asio/post.hpp>

#include "commands/app.hpp"
#include "plans/plan_monitor.hpp"
#include "platform/notifications.hpp"
#include "platform/opener.hpp"
#include "platform/page_notifier.hpp"
#include "platform/runtime.hpp"

namespace qx::app {

platform::WindowLifecycle window_lifecycle(App& app) {
  platform::WindowLifecycle l;
  // No count while no plan monitor runs (the database did not open).
  l.active_plans = [&app]() -> std::optional<std::size_t> {
    auto monitor = app.objects().plan_monitor.get();
    return monitor ? std::optional<std::size_t>(monitor->active_plans()) : std::nullopt;
  };
  l.release_page = [&app](std::uint64_t page) { app.release_page(page); };
  // The notice goes out from the blocking pool: the notification service may be slow, and
  // the window events must not wait for it. Its outcome is of no consequence, so nothing
  // waits for a page's answer either.
  l.tray_notice = [&app] {
    auto notifier = app.objects().notifier.get();
    if (!notifier) return;
    boost::asio::post(app.runtime().blocking().executor(), [notifier] {
      notifier->show_async({std::string(platform::kTrayNoticeTitle), std::string(platform::kTrayNoticeBody),
                            std::nullopt, std::nullopt, {}},
                           [](platform::ShowResult) {});
    });
  };
  return l;
}

platform::WindowModeWiring window_mode_wiring(App& app) {
  platform::WindowModeWiring w;
  w.lifecycle = window_lifecycle(app);
  w.opener = app.objects().url_opener.get();
  w.notifier = app.objects().page_notifier.get();
  w.data_dir = app.options().data_dir;
  w.host_ready = [&app](std::shared_ptr<platform::WindowHost> host) {
    app.objects().window_host.set(std::move(host));
  };
  w.event_sink = [&app](platform::EventSink* sink) { app.set_event_sink(sink); };
  // The tray exists only after a full start: without plans there is nothing to watch.
  w.wants_tray = [&app] { return app.objects().hub.get() != nullptr; };
  return w;
}

}  // namespace qx::app
