// The sync bus's subscriptions: one table entry and one forwarding task per window.
// The task carries every message another window published to the window's channel as
// JSON; it ends on its stop signal, a closed bus, a message it cannot encode or a
// channel the page no longer takes, and then gives up its entry only while the entry
// is still its own, since a newer subscription of the same window may have taken it.
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "shell/runtime.hpp"
#include "sync/sync_commands.hpp"

namespace qx::app {

namespace sync {

using namespace boost::asio::experimental::awaitable_operators;

tl::expected<std::pair<std::uint64_t, StopReceiver>, std::string> register_sync_bus_subscriber(
    AppState& state, const std::string& window_id) {
  const auto id = state.take_id();
  auto [stop, stopped] = rt::oneshot<bool>();
  if (!state.sync_bus_subscribers->replace(window_id, id, std::move(stop))) return tl::unexpected(std::string(kPoisonedLock));
  return std::pair<std::uint64_t, StopReceiver>(id, std::move(stopped));
}

namespace {

// The table is held weakly: it holds this task's stop signal, and a strong reference
// back would keep both alive once the application lets go of them.
rt::Task<void> sync_bus_forwarder(std::string window_id, std::uint64_t id, rt::BroadcastReceiver<SyncMessage> rx,
                                  platform::Channel channel, std::weak_ptr<SubscriberTable> weak_subscribers,
                                  StopReceiver stop) {
  for (;;) {
    auto next = co_await (stop.recv() || rx.recv());
    if (next.index() == 0) break;
    auto& got = std::get<1>(next);
    if (!got) {
      // A lagging reader has skipped to the oldest message still held; read on.
      if (got.error().kind == rt::RecvError::Kind::Lagged) continue;
      break;
    }
    if (sync_message_source(*got) == window_id) continue;
    auto text = encode_sync_message_json_checked(*got);
    if (!text || !channel.send(*text)) break;
  }
  if (auto subscribers = weak_subscribers.lock()) subscribers->remove_owned(window_id, id);
}

}  // namespace

}  // namespace sync

namespace bodies {

rt::Task<platform::Reply> subscribe_sync_bus(CommandContext& ctx) {
  auto state = ctx.state;
  std::string window_id = ctx.arg<std::string>("windowId");
  platform::Channel channel = ctx.channel("onEvent");
  auto registered = sync::register_sync_bus_subscriber(*state, window_id);
  if (!registered) co_return platform::Reply::error(registered.error());
  const auto id = registered->first;
  // Opened after the entry is in place: the window hears only what comes from now on.
  auto rx = state->sync_bus->subscribe();
  ctx.app.runtime().spawn_detached(sync::sync_bus_forwarder(std::move(window_id), id, std::move(rx), channel,
                                                            std::weak_ptr<sync::SubscriberTable>(state->sync_bus_subscribers),
                                                            std::move(registered->second)));
  co_return platform::Reply::json(std::to_string(id));
}

platform::Reply unsubscribe_sync_bus(CommandContext& ctx) {
  const auto window_id = ctx.arg<std::string>("windowId");
  (void)ctx.state->sync_bus_subscribers->remove(window_id, ctx.opt_arg<std::uint64_t>("subId"));
  return platform::Reply::null();
}

}  // namespace bodies

}  // namespace qx::app
