/*
 * Turns one stored plan signal into everything the user sees of it: an announcement to the pages,
 * a push task, a journal update, a desktop notification with a stored receipt, and the way back
 * from a click. deliver() starts the push and the journal job independently of each other; the
 * journal job ends in finish(), whose notification callback posts the receipt back to the blocking
 * pool. Jobs and callbacks share the SignalDelivery through shared_from_this(), so it must be
 * owned by a shared_ptr before deliver() runs. The free functions build the texts and encode the
 * data that a click later hands back to on_action().
 */
#include "plans/signal_delivery.hpp"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include <boost/asio/post.hpp>

#include "plans/journal_update.hpp"
#include "plans/plan_focus.hpp"
#include "plans/push_delivery.hpp"
#include "platform/notifications.hpp"
#include "platform/page_notifier.hpp"
#include "platform/runtime.hpp"
#include "platform/windows.hpp"
#include "qx/model/json_read.hpp"
#include "qx/model/json_write.hpp"
#include "qx/storage/store.hpp"

namespace qx::app {

namespace {

// Two decimals with the sign always shown, for profit and loss: 12.5 gives "+12.50", -3 gives
// "-3.00" and 0 gives "+0.00". The largest double has 309 digits before the point, so 400
// characters hold any value.
std::string fixed2_signed(double v) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  std::string out(buf, ec == std::errc() ? end : buf);
  if (!out.empty() && out[0] != '-') out.insert(out.begin(), '+');
  return out;
}


}  // namespace

// Only an entry names its side; the other kinds read the same for long and short. There is no
// default case, so a value outside the enum falls through to an empty label.
std::string_view signal_kind_label(const Signal& s) {
  switch (s.kind) {
    case SignalKind::ENTRY:
      return s.side == Side::SHORT ? "做空首仓 · Short entry" : "做多首仓 · Long entry";
    case SignalKind::SCALE_IN:
      return "分批加仓 · Scale-in";
    case SignalKind::STOP_LOSS:
      return "止损 · SL";
    case SignalKind::TAKE_PROFIT:
      return "止盈 · TP";
    case SignalKind::EXIT_INDETERMINATE:
      return "退出顺序不明 · Exit order unknown";
  }
  return "";
}

std::string plain_number(double v) {
  // Fixed notation without a precision is the shortest form that reads back.
  char buf[400];
  // Fixed notation of a very small double needs over 300 characters (a long run of zeros after the
  // point), hence the large buffer.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

// Builds the one text that both the notification and the push messages carry. Parts that the
// signal has no value for are left out rather than shown as zero.
SignalTexts plan_signal_texts(const Signal& s) {
  SignalTexts t;
  t.title = std::string(signal_kind_label(s)) + " · " + s.name;
  const bool adds = s.kind == SignalKind::ENTRY || s.kind == SignalKind::SCALE_IN;
  std::string price;
  // A touch exit shows the threshold first and the sampled price beside it: threshold 95000 and
  // price 94980.5 give "@ 95000 (采样 94980.5)". An entry or scale-in with a threshold in another
  // mode shows the threshold alone, and everything else shows the signal's price.
  if (s.exitMode == ExitMode::TOUCH && s.exitThreshold)
    price = "@ " + plain_number(*s.exitThreshold) + " (采样 " + plain_number(s.price) + ")";
  else if (adds && s.exitThreshold)
    price = "@ " + plain_number(*s.exitThreshold);
  else
    price = "@ " + plain_number(s.price);
  std::string qty;
  // Both the traded and the remaining quantity are needed. An entry or scale-in without an average
  // price gets no quantity text, nor does an exit of unknown order, since neither branch below
  // takes them.
  if (s.qty && s.positionQtyAfter) {
    if (adds && s.avgEntryAfter) {
      qty = " · +" + plain_number(*s.qty) + " 股 → 持仓 " + plain_number(*s.positionQtyAfter) + " 股 (均价 " +
            plain_number(*s.avgEntryAfter) + ")";
    } else if (s.kind == SignalKind::STOP_LOSS || s.kind == SignalKind::TAKE_PROFIT) {
      // Closing 3 with nothing left and a result of -12.5 reads " · 平 3 股 (余 0) · -12.50".
      qty = " · 平 " + plain_number(*s.qty) + " 股 (余 " + plain_number(*s.positionQtyAfter) + ")";
      if (s.realizedPnlDelta) qty += " · " + fixed2_signed(*s.realizedPnlDelta);
    }
  }
  t.body = s.scope.symbol.code + " · " + s.scope.symbol.exchange + " · " + s.scope.timeframe.code() + " " + price + qty;
  t.sound = plan_signal_sound_name(s.sound);
  return t;
}

std::optional<std::string> plan_signal_sound_name(const Sound& sound) {
  switch (sound.kind()) {
    case Sound::Kind::Silent:
      return std::nullopt;
    case Sound::Kind::Default:
      return std::string("default");
    case Sound::Kind::Bell:
      return std::string("Ping");
    case Sound::Kind::Glass:
      return std::string("Glass");
    case Sound::Kind::Custom:
      return sound.custom_name();
  }
  return std::nullopt;
}

std::string desktop_sound_hint(std::string_view name) {
  if (name == "default") return "message-new-instant";
  if (name == "Ping") return "bell";
  if (name == "Glass") return "complete";
  return std::string(name);
}

// Clamps instead of casting directly, because a plain cast would wrap a large id to an unrelated
// number: 0 becomes 1 and 3000000000 becomes 2147483647. Ids above the limit therefore share one
// identifier.
std::uint32_t notification_identifier(std::int64_t id) {
  if (id < 1) return 1;
  if (id > 2147483647) return 2147483647;
  return static_cast<std::uint32_t>(id);
}

std::string encode_notification_data(std::optional<std::uint32_t> identifier, const json::JsonValue& extra) {
  // Our identifier travels beside the service's own id rather than as replaces_id: a
  // new signal must never replace an earlier notification that is still on screen.
  json::JsonValue data(json::JsonObject::from_members(
      {{"extra", extra}, {"identifier", identifier ? json::JsonValue::from_u64(*identifier) : json::JsonValue()}}));
  return json::to_json_text(data);
}

// Reads back what encode_notification_data wrote. Text that doesn't parse, isn't an object or has
// no "extra" object gives none; the identifier is not looked at, since on_action() works from the
// record in the extra entries.
std::optional<NotificationActivation> decode_notification_data(std::string action, std::string_view data) {
  auto v = json::parse_json(data);
  if (!v || !v->is_object()) return std::nullopt;
  const json::JsonValue* extra = v->get("extra");
  if (!extra || !extra->is_object()) return std::nullopt;
  return NotificationActivation{std::move(action), *extra};
}

void show_plan_signal_notification(platform::Notifier* notifier, const std::string& title, const std::string& body,
                                   const std::optional<std::string>& sound, const std::optional<HistoryItem>& record,
                                   NotificationShown done) {
  // The callback runs here on the caller's own thread, before this function returns, so a caller
  // must not hold a lock that its callback also takes.
  if (!notifier) {
    done(tl::unexpected(PlanError::delivery("desktop notifications are unavailable: no notification service")));
    return;
  }
  platform::Notification n;
  n.title = title;
  n.body = body;
  if (sound) n.sound = desktop_sound_hint(*sound);
  // Only a notification with a record gets the action type and the extra entries; without them a
  // click has no record to bring up.
  if (record) {
    n.action_type = std::string(kPlanSignalActionType);
    json::JsonValue extra(json::JsonObject::from_members(
        {{std::string(kPlanSignalEntry), json::write_plan_signal_record_json_value(*record)}}));
    n.extra = encode_notification_data(notification_identifier(record->id), extra);
  }
  notifier->show_async(n, [done = std::move(done)](platform::ShowResult shown) {
    if (!shown)
      done(tl::unexpected(PlanError::delivery(std::move(shown.error().why))));
    else
      done(*shown);
  });
}

SignalDelivery::SignalDelivery(std::shared_ptr<storage::Store> store, SignalDeliveryWiring wiring)
    : store_(std::move(store)), wiring_(std::move(wiring)), focus_(std::make_shared<PendingPlanFocus>()) {
  // The queue's executor captures the runtime pointer and not `this`: a shared pointer to the
  // delivery can't be had inside its constructor, and the delivery owns the queue. The runtime
  // must outlive the jobs posted through it.
  journal_ = std::make_shared<JournalQueue>([runtime = wiring_.runtime](std::function<void()> fn) {
    boost::asio::post(runtime->blocking().executor(), std::move(fn));
  });
}

void SignalDelivery::emit(std::string_view name, std::string_view payload, bool main_only) {
  if (wiring_.emit) wiring_.emit(name, payload, main_only);
}

void SignalDelivery::post_blocking(std::function<void()> fn) {
  boost::asio::post(wiring_.runtime->blocking().executor(), std::move(fn));
}

void SignalDelivery::show_notification(const std::string& title, const std::string& body,
                                       const std::optional<std::string>& sound,
                                       const std::optional<HistoryItem>& record, NotificationShown done) {
  // The local shared pointer keeps this notifier alive for the call, even if the shell replaces it
  // meanwhile.
  auto notifier = wiring_.notifier ? wiring_.notifier() : nullptr;
  show_plan_signal_notification(notifier.get(), title, body, sound, record, std::move(done));
}

// Runs inside the journal job, after the update, so pages that reload on "journal-changed" find
// the new state.
void SignalDelivery::finish(const HistoryItem& record, const std::string& title, const std::string& body,
                            const std::optional<std::string>& sound) {
  emit("journal-changed", "null");
  // The receipt waits for the notification's outcome, and only the receipt does.
  show_notification(title, body, sound, record, [self = shared_from_this(), id = record.id](auto shown) {
    // A route without a name is still stored as a success, with an empty name.
    auto outcome =
        shown ? storage::NotificationOutcome::success(platform::notification_route_name(*shown).value_or(std::string()))
              : storage::NotificationOutcome::failed(shown.error().message());
    // The callback can arrive on whichever thread learned the outcome, so the store write is
    // posted to the blocking pool. The captured `self` keeps the delivery and its store alive
    // until the receipt is written.
    self->post_blocking([self, id, outcome = std::move(outcome)] {
      // A receipt that can't be stored is only reported on stderr; the pages are told to refresh
      // either way.
      if (auto st = self->store_->mark_signal_notified(id, outcome); !st) {
        const std::string line = "[Orvex] notification receipt: " + st.error().message() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
      }
      self->emit("plan-history-recovered", "null");
    });
  });
}

void SignalDelivery::on_action(const NotificationActivation& activation) {
  if (activation.action != "tap" || !activation.extra.is_object()) return;
  const json::JsonValue* entry = activation.extra.get(kPlanSignalEntry);
  if (!entry) return;
  auto record = json::read_plan_signal_row_value(*entry);
  if (!record) return;
  auto host = wiring_.window_host ? wiring_.window_host() : nullptr;
  // Checked before the focus is stored, so that a click without a main window leaves no record
  // behind to surface later.
  if (!host || !host->exists(platform::kMainLabel)) return;
  // The record is put in place before "plan-focus" goes out. The event carries no data, so a page
  // that reacts to it at once must already find the record waiting.
  put_plan_focus(*focus_, std::move(*record));
  platform::show_main_window(*host);
  emit("plan-focus", "null", /*main_only=*/true);
}

void SignalDelivery::listen_for_clicks() {
  auto notifier = wiring_.notifier ? wiring_.notifier() : nullptr;
  if (!notifier) return;
  // The notifier outlives no one it calls: a delivery that went meanwhile is skipped.
  notifier->on_action(std::string(kPlanSignalActionType),
                      [weak = weak_from_this()](std::string_view action, std::string_view data) {
                        auto self = weak.lock();
                        if (!self) return;
                        if (auto activation = decode_notification_data(std::string(action), data))
                          self->on_action(*activation);
                      });
}

// The order matters: "plan-signal" goes out on the caller's thread before any job is queued, so it
// precedes the "journal-changed" of the same signal. `wiring_.runtime` must be set; the function
// slots of the wiring may be empty.
void SignalDelivery::deliver(HistoryItem record) {
  std::string payload;
  json::write_plan_signal_record_json(payload, record);
  emit("plan-signal", payload);

  auto texts = std::make_shared<const SignalTexts>(plan_signal_texts(record.signal));
  const PushOptions options = wiring_.push_options ? wiring_.push_options() : PushOptions();
  // The push task gets its own copies of the record and texts, as the record is moved away below
  // while the task may still be running.
  wiring_.runtime->spawn_detached(
      push_plan_signal_task(wiring_.runtime->blocking(), options, store_, record, texts->title, texts->body));

  // The journal step runs in the plan's queue; handing the notification over after it
  // takes no time (its answer is waited for elsewhere), so it runs in the same job.
  auto shared = std::make_shared<const HistoryItem>(std::move(record));
  // Queued under the plan's id, which is what keeps the updates of one plan in delivery order. The
  // job holds shared pointers, so copying it copies neither the record nor the texts.
  journal_->submit(shared->signal.planId, [self = shared_from_this(), shared, texts] {
    update_journal_for_signal(*self->store_, *shared);
    self->finish(*shared, texts->title, texts->body, texts->sound);
  });
}

void SignalDelivery::history_recovered(std::vector<HistoryItem> records) {
  if (records.empty()) {
    emit("plan-history-recovered", "null");
    return;
  }
  // Records of different plans have separate queue keys, so the last one submitted need not finish
  // last. The shared count finds the real last one.
  auto remaining = std::make_shared<std::atomic<std::size_t>>(records.size());
  for (auto& r : records) {
    auto shared = std::make_shared<const HistoryItem>(std::move(r));
    journal_->submit(shared->signal.planId, [self = shared_from_this(), shared, remaining] {
      update_journal_for_signal(*self->store_, *shared);
      // fetch_sub returns the count before the subtraction: with three records the jobs see 3, 2
      // and 1, and only the one that sees 1 announces. Counting down after the update means that
      // all the updates are done by then.
      if (remaining->fetch_sub(1) != 1) return;
      self->emit("journal-changed", "null");
      self->emit("plan-history-recovered", "null");
    });
  }
}

}  // namespace qx::app
