// How each argument type of the command table reads its JSON value. The reasons are
// the JSON readers' own ("invalid type: string \"x\", expected usize"), but for the
// bounds of what a page may send, which are ours and named by a code.
#include "commands/command_table.hpp"

#include "platform/incoming_frame.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <span>
#include <string>

#include "qx/math/indicator_request.hpp"
#include "qx/model/custom_indicator.hpp"
#include "qx/model/drawing.hpp"
#include "qx/model/journal.hpp"
#include "qx/model/json_codec.hpp"
#include "qx/model/json_members.hpp"
#include "qx/model/notification_channel.hpp"
#include "qx/model/plan.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/session.hpp"
#include "qx/model/stream_messages.hpp"
#include "qx/model/symbol.hpp"
#include "qx/model/workspace_backup.hpp"
#include "qx/model/workspace_records.hpp"

namespace qx::app {

namespace {

constexpr std::string_view kNoChannelHandle = "expected a channel handle {\"__channel\":ID}";

template <class T, class C = json::JsonCodec<T>>
std::optional<Refusal> check_with(const json::JsonValue& v) {
  auto r = C::read(v);
  if (!r) return r.error().refusal();
  return std::nullopt;
}

template <class T, class C = json::JsonCodec<T>>
bool reads_text(std::string_view text) {
  return read_whole_text<T, C>(text).has_value();
}

// The reason the text does not read, as the value reader words it: the message
// without the position the text reader adds.
template <class T, class C = json::JsonCodec<T>>
std::optional<Refusal> reason_in_text(std::string_view text) {
  json::TextReader r(text);
  auto read = C::read(r);
  if (!read) return read.error().reason();
  return std::nullopt;
}

// A text argument reads when it is a JSON string: the arguments were checked whole when
// the call came, so it is told without a copy of what may be a long text.
bool reads_as_text(std::string_view text) {
  json::TextReader r(text);
  return r.skip_ws() == '"' && r.skip_value() && r.end();
}

// A type its codec reads, from a value and from text alike.
template <class T, class C = json::JsonCodec<T>>
constexpr ArgType read_by_codec(std::string_view name) {
  return ArgType{name, check_with<T, C>, false, reads_text<T, C>, reason_in_text<T, C>};
}

// The drawings one call names, in a clear's expected revisions or a batch: no symbol
// holds more drawings than a trader can tell apart on one chart, and each costs a map
// node or a drawing record many times its text.
constexpr std::size_t kMostDrawingsACallNames = 10'000;
using RevisionMap = std::map<std::string, std::uint64_t>;

// The bounds are worded as the value readers word a list's length ("invalid length 3,
// expected ..."), with a code of their own so that a page words them in its language.
Refusal too_many_drawings(std::size_t count) {
  return refusals::too_many_drawings(std::to_string(count), std::to_string(kMostDrawingsACallNames));
}

Refusal too_many_anchors(std::size_t count) {
  return refusals::too_many_anchors(std::to_string(count), std::to_string(kMostDrawingAnchors));
}


std::optional<Refusal> check_indicator_spec_list(const json::JsonValue& v) {
  if (!v.is_array()) return json::invalid_type(json::Unexpected::of(v), "a sequence");
  for (const auto& e : v.as_array()) {
    auto r = read_indicator_spec_request_value(e);
    if (!r) return r.error().refusal();
  }
  if (v.as_array().size() > kMostIndicatorRequests) return too_many_indicator_requests(v.as_array().size());
  return std::nullopt;
}

// The list's elements counted from its text before any of it is read; none when the
// text is no list.
std::optional<std::size_t> list_elements(std::string_view text) {
  json::TextReader r(text);
  if (r.skip_ws() != '[' || !r.enter()) return std::nullopt;
  r.eat();
  json::SeqAccess seq;
  std::size_t n = 0;
  for (;;) {
    auto more = seq.has_next(r);
    if (!more || !*more || !r.skip_value()) break;
    ++n;
  }
  return n;
}

// The most anchors any one `anchors` member of the drawing's text holds, counted before
// any of it is read: a drawing of more than a store takes, or a window can draw, is
// refused before a record of it is built (each anchor costs several times its text).
std::size_t anchors_in(std::string_view drawing_text) {
  std::size_t most = 0;
  (void)json::for_each_member(drawing_text, [&](std::string_view key, std::size_t at, std::size_t end) {
    if (key == "anchors") most = std::max(most, list_elements(drawing_text.substr(at, end - at)).value_or(0));
    return true;
  });
  return most;
}

// The list's elements, each as its text, until `visit` says stop; false when the text
// is no list or an element does not skip.
template <class Visit>
bool for_each_element(std::string_view text, Visit&& visit) {
  json::TextReader r(text);
  if (r.skip_ws() != '[' || !r.enter()) return false;
  r.eat();
  json::SeqAccess seq;
  for (;;) {
    auto more = seq.has_next(r);
    if (!more) return false;
    if (!*more) return true;
    if (r.skip_ws() < 0) return false;
    const std::size_t at = r.index();
    if (!r.skip_value()) return false;
    if (!visit(text.substr(at, r.index() - at))) return true;
  }
}

// The texts, symbols or numbers one list names: as many as a watchlist, a symbol's
// drawings or a viewport can hold, and each text costs a string many times its own.
constexpr std::size_t kMostListElements = 10'000;

Refusal too_many_elements(std::size_t count) {
  return refusals::too_many_elements(std::to_string(count), std::to_string(kMostListElements));
}

template <class T>
std::optional<Refusal> check_bounded_list(const json::JsonValue& v) {
  if (v.is_array() && v.as_array().size() > kMostListElements) return too_many_elements(v.as_array().size());
  return check_with<std::vector<T>>(v);
}

template <class T>
bool bounded_list_reads_text(std::string_view text) {
  const auto n = list_elements(text);
  return (!n || *n <= kMostListElements) && reads_text<std::vector<T>>(text);
}

template <class T>
std::optional<Refusal> bounded_list_text_reason(std::string_view text) {
  if (const auto n = list_elements(text); n && *n > kMostListElements) return too_many_elements(*n);
  return reason_in_text<std::vector<T>>(text);
}

template <class T>
constexpr ArgType bounded_list(std::string_view name) {
  return ArgType{name, check_bounded_list<T>, false, bounded_list_reads_text<T>, bounded_list_text_reason<T>};
}

std::optional<Refusal> check_revision_map(const json::JsonValue& v) {
  if (v.is_object() && v.as_object().size() > kMostDrawingsACallNames) return too_many_drawings(v.as_object().size());
  return check_with<RevisionMap>(v);
}

bool revision_map_reads_text(std::string_view text) {
  return json::count_members(text) <= kMostDrawingsACallNames && reads_text<RevisionMap>(text);
}

std::optional<Refusal> revision_map_text_reason(std::string_view text) {
  if (const auto n = json::count_members(text); n > kMostDrawingsACallNames) return too_many_drawings(n);
  return reason_in_text<RevisionMap>(text);
}

// The value is the page's channel handle; the dispatcher resolves it against the
// calling page, so only its shape is checked here.
std::optional<Refusal> check_channel(const json::JsonValue& v) {
  const json::JsonValue* id = v.is_object() ? v.get("__channel") : nullptr;
  if (!id || id->kind() != json::JsonKind::Unsigned) return std::string(kNoChannelHandle);
  return std::nullopt;
}

std::optional<Refusal> check_channel_text(std::string_view text) {
  if (platform::channel_handle_in(text)) return std::nullopt;
  return std::string(kNoChannelHandle);
}

Refusal name_too_long() { return refusals::name_too_long(std::to_string(kLongestName)); }

Refusal template_too_large() { return refusals::template_too_large(std::to_string(kLargestTemplatePayload)); }

// A text a page gives as its own argument, bounded by what it holds: at most `most` bytes,
// refused by `too_long`, which words what it holds.
struct TextLimit {
  std::size_t most;
  Refusal (*too_long)();
};

template <const TextLimit& L>
std::optional<Refusal> check_bounded_text(const json::JsonValue& v) {
  if (auto why = check_with<std::string>(v)) return why;
  if (v.as_string().size() > L.most) return L.too_long();
  return std::nullopt;
}

// Told from the text where it can be: an escape takes at most six bytes of text for one
// byte of the value, so a text past six times the bound is too long however it reads.
template <const TextLimit& L>
std::optional<Refusal> bounded_text_reason(std::string_view text) {
  if (!reads_as_text(text)) return reason_in_text<std::string>(text);
  if (text.size() <= L.most + 2) return std::nullopt;
  if (text.size() > 6 * L.most + 2) return L.too_long();
  auto value = read_whole_text<std::string>(text);
  if (value && value->size() > L.most) return L.too_long();
  return std::nullopt;
}

template <const TextLimit& L>
bool reads_as_bounded_text(std::string_view text) {
  return !bounded_text_reason<L>(text).has_value();
}

template <const TextLimit& L>
constexpr ArgType bounded_text(std::string_view name) {
  return ArgType{name, check_bounded_text<L>, false, reads_as_bounded_text<L>, bounded_text_reason<L>};
}

// A name, key, address or id a page makes (a pane's key, a symbol, a provider, a window's
// title) is bounded by kLongestName: no trader needs one longer, and each is copied several
// times on its way (into a lane, a session, a map), so a long one would cost many times its
// size.
constexpr TextLimit kNameLimit{kLongestName, name_too_long};
// A template (a drawing style with its levels' labels, a pane's set of indicators) holds a
// small part of what a layout holds.
constexpr TextLimit kTemplateLimit{kLargestTemplatePayload, template_too_large};

std::optional<Refusal> name_text_reason(std::string_view text) { return bounded_text_reason<kNameLimit>(text); }

// ---- what one record may hold ------------------------------------------------------

// The longest text a member of a record a page saves may hold, by the member's key at
// any depth (a list's elements count under the list's key); the empty key stands for
// every text the others leave. A name or id is bounded as one given as its own argument
// is, so that no command refuses to read or delete what another stored. Only what a
// page sends is bounded: records stored before a bound still read, list and delete.
enum class Holds { Name, Text, Layout, ChannelSettings };

struct TextBound {
  std::string_view key;
  std::size_t most;
  Holds holds = Holds::Name;  // what the member holds, as the refusal words it
};

Refusal field_too_long(std::string_view field, const TextBound& bound) {
  const std::string limit = std::to_string(bound.most);
  switch (bound.holds) {
    case Holds::Name:
      return refusals::member_name_too_long(field, limit);
    case Holds::Text:
      return refusals::member_text_too_long(field, limit);
    case Holds::Layout:
      return refusals::layout_too_large(field, limit);
    case Holds::ChannelSettings:
      return refusals::channel_settings_too_large(field, limit);
  }
  return {};
}

// Every text a record holds, at any depth, with the key it is held under; `visit` says
// false to stop. Members of other kinds (numbers, flags, choices) hold none.
struct Texts {
  template <class Visit>
  static bool walk(std::string_view key, const std::string& text, Visit& visit) {
    return visit(key, text.size());
  }
  template <class Visit>
  static bool walk(std::string_view key, const SymbolId& symbol, Visit& visit) {
    return visit(key, symbol.to_string().size());
  }
  template <class T, class Visit>
  static bool walk(std::string_view key, const std::optional<T>& value, Visit& visit) {
    return !value || walk(key, *value, visit);
  }
  template <class T, class Visit>
  static bool walk(std::string_view key, const std::vector<T>& list, Visit& visit) {
    for (const auto& e : list)
      if (!walk(key, e, visit)) return false;
    return true;
  }
  template <json::Record T, class Visit>
  static bool walk(std::string_view, const T& record, Visit& visit) {
    bool more = true;
    json::detail::for_each_field(json::RecordTraits<T>::fields, [&](const auto& fd, std::size_t) {
      more = more && walk(fd.key, record.*(fd.member), visit);
    });
    return more;
  }
  template <class T, class Visit>
  static bool walk(std::string_view, const T&, Visit&) {
    return true;
  }
};

// Why the record holds more than its bounds let it; none when it does not.
template <class T>
std::optional<Refusal> past_bounds(const T& record, std::span<const TextBound> bounds) {
  std::optional<Refusal> why;
  auto visit = [&](std::string_view key, std::size_t size) {
    const TextBound* bound = nullptr;
    for (const auto& b : bounds)
      if (b.key == key || (b.key.empty() && !bound)) bound = &b;
    if (bound && size > bound->most) why = field_too_long(key, *bound);
    return !why;
  };
  (void)Texts::walk({}, record, visit);
  return why;
}

// A record the page saves: read as its type reads it, then held to its bounds.
template <class T, const auto& Bounds>
std::optional<Refusal> check_bounded_record(const json::JsonValue& v) {
  auto r = json::JsonCodec<T>::read(v);
  if (!r) return r.error().text();
  return past_bounds(*r, Bounds);
}

template <class T, const auto& Bounds>
std::optional<Refusal> bounded_record_text_reason(std::string_view text) {
  json::TextReader r(text);
  auto read = json::JsonCodec<T>::read(r);
  if (!read) return read.error().reason();
  return past_bounds(*read, Bounds);
}

template <class T, const auto& Bounds>
bool bounded_record_reads_text(std::string_view text) {
  auto read = read_whole_text<T>(text);
  return read && !past_bounds(*read, Bounds);
}

template <class T, const auto& Bounds>
constexpr ArgType bounded_record(std::string_view name) {
  return ArgType{name, check_bounded_record<T, Bounds>, false, bounded_record_reads_text<T, Bounds>,
                 bounded_record_text_reason<T, Bounds>};
}

constexpr TextBound kIdMember{"id", kLongestName};
constexpr TextBound kNameMember{"name", kLongestName};
constexpr std::array<TextBound, 3> kWatchlistGroupTexts{kIdMember, kNameMember, TextBound{"symbols", kLongestName}};
constexpr std::array<TextBound, 3> kLayoutTexts{kIdMember, kNameMember,
                                                TextBound{"payloadJson", kLargestLayoutPayload, Holds::Layout}};
constexpr std::array<TextBound, 5> kIndicatorTexts{kIdMember, kNameMember, TextBound{"shortName", kLongestName},
                                                   TextBound{"placement", kLongestName},
                                                   TextBound{"description", kLongestNote, Holds::Text}};
// A plan's thesis is what a trader writes about it; its tags, its legs' labels and its
// account's currency are names. The texts of its conditions are references, read and
// refused by their own readers.
constexpr std::array<TextBound, 7> kPlanTexts{kIdMember,
                                              kNameMember,
                                              TextBound{"symbol", kLongestName},
                                              TextBound{"thesis", kLongestNote, Holds::Text},
                                              TextBound{"tags", kLongestName},
                                              TextBound{"label", kLongestName},
                                              TextBound{"currency", kLongestName}};
constexpr std::array<TextBound, 1> kAccountTexts{TextBound{"currency", kLongestName}};
// A journal entry copies its plan's name, symbol, thesis and tags, and the whole plan as
// it stood: each copy is bounded as the plan's own member is, so that an entry never holds
// more than its plan may. What the entry holds of its own is bounded too: the trader's
// notes and deviations, the outcome and the words that name its side, time frame,
// currency and legs. Entries stored before these bounds still read, list and delete.
constexpr std::array<TextBound, 18> kJournalTexts{kIdMember,
                                                  kNameMember,
                                                  TextBound{"planId", kLongestName},
                                                  TextBound{"planName", kLongestName},
                                                  TextBound{"symbol", kLongestName},
                                                  TextBound{"thesis", kLongestNote, Holds::Text},
                                                  TextBound{"tags", kLongestName},
                                                  TextBound{"label", kLongestName},
                                                  TextBound{"notes", kLongestNote, Holds::Text},
                                                  TextBound{"note", kLongestNote, Holds::Text},
                                                  TextBound{"deviations", kLongestName},
                                                  TextBound{"outcome", kLongestName},
                                                  TextBound{"side", kLongestName},
                                                  TextBound{"timeframe", kLongestName},
                                                  TextBound{"currency", kLongestName},
                                                  TextBound{"role", kLongestName},
                                                  TextBound{"status", kLongestName},
                                                  TextBound{"legId", kLongestName}};
constexpr std::array<TextBound, 4> kChannelTexts{kIdMember, kNameMember, TextBound{"kind", kLongestName},
                                                 TextBound{"configJson", kLargestChannelSettings, Holds::ChannelSettings}};
// Of a drawing, its texts (a Text drawing's note, a level's label) are what a trader
// writes; every other text is a name, a colour, a key or an address.
constexpr std::array<TextBound, 2> kDrawingTexts{TextBound{"text", kLongestDrawingText, Holds::Text},
                                                 TextBound{"", kLongestName}};

// ---- drawings ---------------------------------------------------------------------------

// A drawing of more anchors than a store takes, or a window can draw, is refused before
// a record of it is built (each anchor costs several times its text).
std::optional<Refusal> check_drawing(const json::JsonValue& v) {
  if (const auto* anchors = v.is_object() ? v.get("anchors") : nullptr;
      anchors && anchors->is_array() && anchors->as_array().size() > kMostDrawingAnchors)
    return too_many_anchors(anchors->as_array().size());
  return check_bounded_record<DrawingObject, kDrawingTexts>(v);
}

std::optional<Refusal> drawing_text_reason(std::string_view text) {
  if (const auto n = anchors_in(text); n > kMostDrawingAnchors) return too_many_anchors(n);
  return bounded_record_text_reason<DrawingObject, kDrawingTexts>(text);
}

bool drawing_reads_text(std::string_view text) {
  return anchors_in(text) <= kMostDrawingAnchors && bounded_record_reads_text<DrawingObject, kDrawingTexts>(text);
}

std::optional<Refusal> check_drawing_list(const json::JsonValue& v) {
  if (!v.is_array()) return json::invalid_type(json::Unexpected::of(v), "a sequence");
  if (v.as_array().size() > kMostDrawingsACallNames) return too_many_drawings(v.as_array().size());
  for (const auto& e : v.as_array())
    if (auto why = check_drawing(e)) return why;
  return std::nullopt;
}

std::optional<Refusal> drawing_list_text_reason(std::string_view text) {
  if (const auto n = list_elements(text); n && *n > kMostDrawingsACallNames) return too_many_drawings(*n);
  // One drawing at a time, so that a batch that reads costs one record while it is told,
  // not a list of them; one that does not read is refused in the list reader's own words.
  std::optional<Refusal> why;
  bool bad = false;
  const bool listed = for_each_element(text, [&](std::string_view drawing) {
    if (const auto n = anchors_in(drawing); n > kMostDrawingAnchors) {
      why = too_many_anchors(n);
    } else if (auto read = read_whole_text<DrawingObject>(drawing)) {
      why = past_bounds(*read, kDrawingTexts);
    } else {
      bad = true;
    }
    return !why && !bad;
  });
  if (why) return why;
  if (listed && !bad) return std::nullopt;
  return reason_in_text<std::vector<DrawingObject>>(text);
}

bool drawing_list_reads_text(std::string_view text) { return !drawing_list_text_reason(text).has_value(); }

// Names a page stores (a watchlist's symbols): a list as long as lists may be, of
// texts each as long as a name may be.
std::optional<Refusal> check_name_list(const json::JsonValue& v) {
  if (auto why = check_bounded_list<std::string>(v)) return why;
  for (const auto& e : v.as_array())
    if (e.as_string().size() > kLongestName) return name_too_long();
  return std::nullopt;
}

std::optional<Refusal> name_list_text_reason(std::string_view text) {
  if (auto why = bounded_list_text_reason<std::string>(text)) return why;
  std::optional<Refusal> why;
  (void)for_each_element(text, [&](std::string_view name) {
    why = name_text_reason(name);
    return !why;
  });
  return why;
}

bool name_list_reads_text(std::string_view text) {
  return bounded_list_reads_text<std::string>(text) && !name_list_text_reason(text);
}

std::optional<Refusal> check_any(const json::JsonValue&) { return std::nullopt; }
std::optional<Refusal> check_any_text(std::string_view) { return std::nullopt; }

}  // namespace

const ArgType kText{"text", check_with<std::string>, false, reads_as_text, reason_in_text<std::string>};
const ArgType kName = bounded_text<kNameLimit>("name");
// Rows written before names were bounded may hold longer ones: what names a stored record
// to the commands that read, list and delete records takes any name a row may hold, so
// that every stored record can still be found and removed.
const ArgType kStoredName{"stored name", check_with<std::string>, false, reads_as_text, reason_in_text<std::string>};
const ArgType kBool = read_by_codec<bool>("bool");
const ArgType kI64 = read_by_codec<std::int64_t>("i64");
const ArgType kU64 = read_by_codec<std::uint64_t>("u64");
const ArgType kCount = read_by_codec<std::uint64_t, json::UsizeCodec>("count");
const ArgType kF64 = read_by_codec<double>("f64");
const ArgType kSymbolId = read_by_codec<SymbolId>("SymbolId");
const ArgType kTimeframe = read_by_codec<Timeframe>("Timeframe");
const ArgType kMarket = read_by_codec<Market>("Market");
const ArgType kAdjustment = read_by_codec<AdjustmentMode>("AdjustmentMode");
const ArgType kPriceScale = read_by_codec<PriceScaleMode>("PriceScaleMode");
const ArgType kSessionKind = read_by_codec<SessionKind>("SessionKind");
const ArgType kLinkGroup = read_by_codec<LinkGroup>("LinkGroup");
const ArgType kTextList = bounded_list<std::string>("list of text");
const ArgType kNameList{"list of names", check_name_list, false, name_list_reads_text, name_list_text_reason};
const ArgType kSymbolIdList = bounded_list<SymbolId>("list of SymbolId");
const ArgType kF64List = bounded_list<double>("list of f64");
const ArgType kIndicatorSpecList{"list of IndicatorSpecRequest", check_indicator_spec_list, false, nullptr,
                                 indicator_spec_list_text_reason};
const ArgType kDrawingList{"list of DrawingObject", check_drawing_list, false, drawing_list_reads_text,
                           drawing_list_text_reason};
const ArgType kRevisionMap{"map of text to u64", check_revision_map, false, revision_map_reads_text,
                           revision_map_text_reason};
const ArgType kWatchlistGroup = bounded_record<WatchlistGroup, kWatchlistGroupTexts>("WatchlistGroup");
const ArgType kLayoutRecord = bounded_record<WorkspaceLayoutRecord, kLayoutTexts>("WorkspaceLayoutRecord");
const ArgType kCustomIndicator = bounded_record<model::CustomIndicatorRecord, kIndicatorTexts>("CustomIndicatorRecord");
const ArgType kBackupPayload = read_by_codec<WorkspaceBackupPayload>("WorkspaceBackupPayload");
const ArgType kDrawing{"DrawingObject", check_drawing, false, drawing_reads_text, drawing_text_reason};
const ArgType kTradePlan = bounded_record<TradePlan, kPlanTexts>("TradePlan");
const ArgType kPlanAccount = bounded_record<PlanAccount, kAccountTexts>("PlanAccount");
const ArgType kJournalEntry = bounded_record<JournalEntryRecord, kJournalTexts>("JournalEntryRecord");
const ArgType kNotificationChannel = bounded_record<NotificationChannelRecord, kChannelTexts>("NotificationChannelRecord");
const ArgType kTemplatePayload = bounded_text<kTemplateLimit>("template payload");
const ArgType kChannel{"channel", check_channel, true, nullptr, check_channel_text};
const ArgType kAny{"any JSON value", check_any, false, nullptr, check_any_text};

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
