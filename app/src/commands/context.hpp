#pragma once
// What a command body receives: the call, what its row needs, the services and typed
// access to its arguments. The dispatcher has already read every argument once, in
// table order, so the typed readers here only convert values known to be valid.

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app.hpp"
#include "commands/call_order.hpp"
#include "commands/command_table.hpp"
#include "platform/bridge.hpp"
#include "platform/incoming_frame.hpp"
#include "qx/model/json_codec.hpp"

namespace qx::app {

class CommandContext {
 public:
  // The command has its call now: what its message held of the incoming budget goes back.
  CommandContext(App& app, const CommandSpec& spec, platform::IncomingCall call)
      : app(app), spec(spec), call(std::move(call)) {
    this->call.incoming.reset();
  }

  App& app;
  const CommandSpec& spec;
  platform::IncomingCall call;
  // Filled by the dispatcher from what the row needs.
  std::shared_ptr<storage::Store> store;
  std::shared_ptr<DownloadRegistry> registry;
  std::shared_ptr<StartupStorageError> startup;
  // Work the body leaves until its answer has gone to the page (run in order, once).
  std::vector<std::function<void()>> after_reply;
  // The call's place in its lane (see CallOrder); it goes with the context unless the
  // body lets the next call in sooner.
  CallOrder::Turn turn;

  // Lets the page's next call about the same thing start before this one has answered:
  // for a body that has taken its place (see charts::Placed), whose later filings check
  // that they are still what the page wants.
  void let_next_in() { turn.let_holds_go(); }
  std::function<void()> next_in() {
    return [this] { let_next_in(); };
  }
  // Lets the page's next change of what this call reads start before it has answered:
  // for a body that has taken what it answers from (see charts::SourceTurn). `kind`
  // names one kind of what it reads; empty, all.
  void let_change_in(std::string_view kind = {}) { turn.let_reads_go(kind); }
  // Whether a change the page sent after this call, of what it reads, has been let start
  // since it let such changes in.
  bool overtaken() const { return turn.overtaken(); }

  const std::string& window_label() const { return call.page->label(); }
  // What the calling page holds (subscriptions, viewports, chart panes) is filed under
  // this, never under the label alone: browser tabs of one window share their label.
  std::uint64_t page_serial() const { return call.page->serial(); }

  // The services built on the database; present when the row needs the database.
  std::shared_ptr<DataHub> hub() const { return app.objects().hub.get(); }
  std::shared_ptr<charts::ChartService> charts() const { return app.objects().charts.get(); }
  std::shared_ptr<sources::SourceService> sources() const { return app.objects().sources.get(); }
  std::shared_ptr<sync::SyncService> sync() const { return app.objects().sync.get(); }
  std::shared_ptr<sync::WatchlistGroups> watchlists() const { return app.objects().watchlists.get(); }
  std::shared_ptr<workspace::DrawingService> drawings() const { return app.objects().drawings.get(); }
  std::shared_ptr<IndicatorTemplates> indicator_templates() const { return app.objects().indicator_templates.get(); }

  // The argument as a value tree, made now when the call's arguments are still text.
  const json::JsonValue* value(std::string_view key) const {
    const json::JsonValue* v = call.payload.argument(key);
    return v && !v->is_null() ? v : nullptr;
  }

  template <class T, class C = json::JsonCodec<T>>
  T arg(std::string_view key) const {
    if (auto r = from_text<T, C>(key)) return std::move(*r);
    const json::JsonValue* v = value(key);
    if (!v) std::abort();  // read by the dispatcher before the body runs
    auto r = C::read(*v);
    if (!r) std::abort();
    return std::move(*r);
  }

  template <class T, class C = json::JsonCodec<T>>
  std::optional<T> opt_arg(std::string_view key) const {
    if (call.payload.argument_text(key) == "null") return std::nullopt;  // as absent, whatever T makes of null
    if (auto r = from_text<T, C>(key)) return r;
    const json::JsonValue* v = value(key);
    if (!v) return std::nullopt;
    auto r = C::read(*v);
    if (!r) return std::nullopt;
    return std::move(*r);
  }

  // Lets the call's arguments go once the body has read what it needs of them, so that a
  // body that goes on working for long (an import) does not keep them beside what it
  // read.
  void drop_arguments() { call.payload = CommandPayload(); }

  // The argument read straight from the call's text, when it stayed text and reads
  // there; else none, and the value tree decides.
  template <class T, class C = json::JsonCodec<T>>
  std::optional<T> from_text(std::string_view key) const {
    auto text = call.payload.argument_text(key);
    return text ? read_whole_text<T, C>(*text) : std::nullopt;
  }

  // The channel the page passed under `key`, bound to the calling page; told from the
  // call's text where it stayed text, whatever else the handle holds.
  platform::Channel channel(std::string_view key) const {
    std::uint64_t id = 0;
    if (auto text = call.payload.argument_text(key)) {
      id = platform::channel_handle_in(*text).value_or(0);
    } else if (const json::JsonValue* v = value(key)) {
      id = v->get("__channel")->as_u64();
    }
    return platform::Channel(call.page, id, call.channel_hold(id));
  }
};

}  // namespace qx::app
