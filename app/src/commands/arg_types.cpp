// How each argument type of the command table reads its JSON value. The reasons are
// the JSON readers' own ("invalid type: string \"x\", expected usize").
#include "commands/command_table.hpp"

#include "qx/math/indicator_request.hpp"
#include "qx/model/custom_indicator.hpp"
#include "qx/model/drawing.hpp"
#include "qx/model/journal.hpp"
#include "qx/model/json_codec.hpp"
#include "qx/model/notification_channel.hpp"
#include "qx/model/plan.hpp"
#include "qx/model/session.hpp"
#include "qx/model/stream_messages.hpp"
#include "qx/model/symbol.hpp"
#include "qx/model/workspace_backup.hpp"
#include "qx/model/workspace_records.hpp"

namespace qx::app {

namespace {

template <class T, class C = json::JsonCodec<T>>
std::optional<std::string> check_with(const json::JsonValue& v) {
  auto r = C::read(v);
  if (!r) return r.error().text();
  return std::nullopt;
}

template <class T, class C = json::JsonCodec<T>>
bool reads_text(std::string_view text) {
  json::TextReader r(text);
  return C::read(r) && r.end();
}

std::optional<std::string> check_drawing(const json::JsonValue& v) {
  auto r = read_drawing_object_value(v);
  if (!r) return r.error().text();
  return std::nullopt;
}

std::optional<std::string> check_drawing_list(const json::JsonValue& v) {
  if (!v.is_array()) return json::invalid_type(json::Unexpected::of(v), "a sequence");
  for (const auto& e : v.as_array())
    if (auto why = check_drawing(e)) return why;
  return std::nullopt;
}

std::optional<std::string> check_indicator_spec_list(const json::JsonValue& v) {
  if (!v.is_array()) return json::invalid_type(json::Unexpected::of(v), "a sequence");
  for (const auto& e : v.as_array()) {
    auto r = read_indicator_spec_request_value(e);
    if (!r) return r.error().text();
  }
  return std::nullopt;
}

// The value is the page's channel handle; the dispatcher resolves it against the
// calling page, so only its shape is checked here.
std::optional<std::string> check_channel(const json::JsonValue& v) {
  const json::JsonValue* id = v.is_object() ? v.get("__channel") : nullptr;
  if (!id || id->kind() != json::JsonKind::Unsigned)
    return std::string("expected a channel handle {\"__channel\":ID}");
  return std::nullopt;
}

std::optional<std::string> check_any(const json::JsonValue&) { return std::nullopt; }

}  // namespace

const ArgType kText{"text", check_with<std::string>, false, reads_text<std::string>};
const ArgType kBool{"bool", check_with<bool>, false, reads_text<bool>};
const ArgType kI64{"i64", check_with<std::int64_t>, false, reads_text<std::int64_t>};
const ArgType kU64{"u64", check_with<std::uint64_t>, false, reads_text<std::uint64_t>};
const ArgType kCount{"count", check_with<std::uint64_t, json::UsizeCodec>, false,
                     reads_text<std::uint64_t, json::UsizeCodec>};
const ArgType kF64{"f64", check_with<double>, false, reads_text<double>};
const ArgType kSymbolId{"SymbolId", check_with<SymbolId>, false, reads_text<SymbolId>};
const ArgType kTimeframe{"Timeframe", check_with<Timeframe>, false, reads_text<Timeframe>};
const ArgType kMarket{"Market", check_with<Market>, false, reads_text<Market>};
const ArgType kAdjustment{"AdjustmentMode", check_with<AdjustmentMode>, false, reads_text<AdjustmentMode>};
const ArgType kPriceScale{"PriceScaleMode", check_with<PriceScaleMode>, false, reads_text<PriceScaleMode>};
const ArgType kSessionKind{"SessionKind", check_with<SessionKind>, false, reads_text<SessionKind>};
const ArgType kLinkGroup{"LinkGroup", check_with<LinkGroup>, false, reads_text<LinkGroup>};
const ArgType kTextList{"list of text", check_with<std::vector<std::string>>, false,
                        reads_text<std::vector<std::string>>};
const ArgType kSymbolIdList{"list of SymbolId", check_with<std::vector<SymbolId>>, false,
                            reads_text<std::vector<SymbolId>>};
const ArgType kF64List{"list of f64", check_with<std::vector<double>>, false, reads_text<std::vector<double>>};
const ArgType kIndicatorSpecList{"list of IndicatorSpecRequest", check_indicator_spec_list};
const ArgType kDrawingList{"list of DrawingObject", check_drawing_list, false, reads_text<std::vector<DrawingObject>>};
const ArgType kRevisionMap{"map of text to u64", check_with<std::map<std::string, std::uint64_t>>, false,
                           reads_text<std::map<std::string, std::uint64_t>>};
const ArgType kWatchlistGroup{"WatchlistGroup", check_with<WatchlistGroup>, false, reads_text<WatchlistGroup>};
const ArgType kLayoutRecord{"WorkspaceLayoutRecord", check_with<WorkspaceLayoutRecord>, false,
                            reads_text<WorkspaceLayoutRecord>};
const ArgType kCustomIndicator{"CustomIndicatorRecord", check_with<model::CustomIndicatorRecord>, false,
                               reads_text<model::CustomIndicatorRecord>};
const ArgType kBackupPayload{"WorkspaceBackupPayload", check_with<WorkspaceBackupPayload>, false,
                             reads_text<WorkspaceBackupPayload>};
const ArgType kDrawing{"DrawingObject", check_drawing, false, reads_text<DrawingObject>};
const ArgType kTradePlan{"TradePlan", check_with<TradePlan>, false, reads_text<TradePlan>};
const ArgType kPlanAccount{"PlanAccount", check_with<PlanAccount>, false, reads_text<PlanAccount>};
const ArgType kJournalEntry{"JournalEntryRecord", check_with<JournalEntryRecord>, false,
                            reads_text<JournalEntryRecord>};
const ArgType kNotificationChannel{"NotificationChannelRecord", check_with<NotificationChannelRecord>, false,
                                   reads_text<NotificationChannelRecord>};
const ArgType kChannel{"channel", check_channel, true};
const ArgType kAny{"any JSON value", check_any};

std::string_view need_name(Needs n) {
  switch (n) {
    case Needs::Database: return "state";
    case Needs::StartupReport: return "state";
    case Needs::Store: return "store";
    case Needs::Downloads: return "registry";
    case Needs::PlanMonitor: return "monitor";
    case Needs::PlanFocus: return "focus";
  }
  return "state";
}

}  // namespace qx::app
