#pragma once
// Delivery of stored plan signals. Each signal is announced at once as "plan-signal";
// then, without holding up the market loop, a push task sends it to the enabled push
// channels and a post-signal job on the blocking pool updates the journal, announces
// "journal-changed" and hands the notification over; once the notifier knows how it
// went, a short job stores its receipt and announces "plan-history-recovered". A
// notification can wait long for its answer (a page that never replies): it waits on
// the notifier's side, never on the pool that storage, pushes and evaluation share. A
// click on the notification brings the plan up in "main".
//
//   auto delivery = std::make_shared<SignalDelivery>(store, wiring);  // before the monitor runs
//   delivery->listen_for_clicks();
//   delivery->deliver(stored_record);  // per stored signal; returns at once
//
// Journal updates of one plan run one at a time in delivery order, so that an exit can
// never overtake the entry it closes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "plans/plan_error.hpp"
#include "plans/push_delivery.hpp"
#include "platform/notifications.hpp"
#include "qx/model/json_value.hpp"
#include "qx/model/plan_run.hpp"

namespace qx::storage {
class Store;
}
namespace qx::platform {
class Runtime;
class WindowHost;
}  // namespace qx::platform

namespace qx::app {

class JournalQueue;
struct PendingPlanFocus;

// The extra entry of a plan signal notification, and the action type its clicks use.
inline constexpr std::string_view kPlanSignalEntry = "tradePlanSignal";
inline constexpr std::string_view kPlanSignalActionType = "plan-signal";

inline constexpr std::string_view kTestNotificationTitle = "Orvex";
inline constexpr std::string_view kTestNotificationBody = "测试通知 · Test notification";

// What the notification and the push messages of one signal say.
struct SignalTexts {
  std::string title;
  std::string body;
  std::optional<std::string> sound;  // none: silent
};

// "做多首仓 · Long entry", "止损 · SL", …
std::string_view signal_kind_label(const Signal& signal);
SignalTexts plan_signal_texts(const Signal& signal);
// Shortest digits that read back, never an exponent, whole values without a fraction
// (95200, 0.5, 0.0000001).
std::string plain_number(double value);
// The plan's sound as the notification names it: none, "default", "Ping", "Glass" or
// the custom name.
std::optional<std::string> plan_signal_sound_name(const Sound& sound);
// The sound theme name the desktop plays for a sound name ("default" ->
// "message-new-instant", "Ping" -> "bell", "Glass" -> "complete", others unchanged).
std::string desktop_sound_hint(std::string_view sound_name);
// The record id limited to 1..2147483647.
std::uint32_t notification_identifier(std::int64_t record_id);

// A click (or other action) on a notification, with the notification's extra entries.
struct NotificationActivation {
  std::string action;
  json::JsonValue extra;  // an object: entry name -> value
};

// The notification's data handed back with a click: the identifier and the extra entries.
std::string encode_notification_data(std::optional<std::uint32_t> identifier, const json::JsonValue& extra);
// None when the text is not notification data of ours.
std::optional<NotificationActivation> decode_notification_data(std::string action, std::string_view data);

using NotificationShown = std::function<void(tl::expected<platform::NotificationRoute, PlanError>)>;

// Hands the notification over (to the desktop's service, or where there is none to an
// open page) without waiting for a slow answer: `done` gets which way it went, or the
// failure as a delivery error, on whichever thread learns it. No notifier: "desktop
// notifications are unavailable: no notification service", at once.
void show_plan_signal_notification(platform::Notifier* notifier, const std::string& title, const std::string& body,
                                   const std::optional<std::string>& sound, const std::optional<HistoryItem>& record,
                                   NotificationShown done);

// What delivery needs of the program: the runtime it posts to, the announcements to the
// pages, the notifier and window host as they are at each use (the shell may set them
// after set-up), and the push options.
struct SignalDeliveryWiring {
  platform::Runtime* runtime = nullptr;
  std::function<void(std::string_view name, std::string_view payload_json, bool main_only)> emit;
  std::function<std::shared_ptr<platform::Notifier>()> notifier;
  std::function<std::shared_ptr<platform::WindowHost>()> window_host;
  std::function<PushOptions()> push_options;
};

class SignalDelivery : public std::enable_shared_from_this<SignalDelivery> {
 public:
  SignalDelivery(std::shared_ptr<storage::Store> store, SignalDeliveryWiring wiring);

  // The record a click asked "main" to show, until "main" takes it.
  const std::shared_ptr<PendingPlanFocus>& focus() const { return focus_; }

  // Hooks the clicks on plan notifications of the notifier there is now. Safe to call
  // more than once.
  void listen_for_clicks();

  // Announces the signal and starts its push task and its post-signal job; never
  // blocks, never fails.
  void deliver(HistoryItem record);

  // Signals recorded afterwards from history: each updates the journal, in order, then
  // "journal-changed" and "plan-history-recovered" go out once. No notification, push
  // or receipt. Never blocks.
  void history_recovered(std::vector<HistoryItem> records);

  // A click on a plan notification: keeps the record for "main", brings "main" forward
  // and sends it "plan-focus". Anything else, or no main window, is dropped.
  void on_action(const NotificationActivation& activation);

  void show_notification(const std::string& title, const std::string& body, const std::optional<std::string>& sound,
                         const std::optional<HistoryItem>& record, NotificationShown done);

 private:
  void emit(std::string_view name, std::string_view payload, bool main_only = false);
  void post_blocking(std::function<void()> fn);
  // After the journal step: the announcements, the notification and its receipt.
  void finish(const HistoryItem& record, const std::string& title, const std::string& body,
              const std::optional<std::string>& sound);

  std::shared_ptr<storage::Store> store_;
  SignalDeliveryWiring wiring_;
  std::shared_ptr<PendingPlanFocus> focus_;
  std::shared_ptr<JournalQueue> journal_;
};

}  // namespace qx::app
