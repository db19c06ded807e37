#pragma once
// Messages that move between the core and the windows: the hub's live stream events,
// the cross-window sync bus and window descriptions. All written only, except the link
// group, which windows send as a command argument.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "qx/model/bar.hpp"
#include "qx/model/command_args.hpp"
#include "qx/model/drawing.hpp"
#include "qx/model/drawing_action.hpp"
#include "qx/model/json_codec.hpp"
#include "qx/model/symbol.hpp"

namespace qx {

enum class LinkGroup : std::uint8_t { NONE, RED, BLUE, GREEN, YELLOW, PURPLE };

// Live message of a symbol's stream, tagged by "type".
//
// What an interruption tells of the source, for the record of its health: by default the
// source failed (a connection dropped, a poll that met an error, whose text `error` holds
// where one is known). A polled stream also tells when its poll read but held no bar, and
// when the source said it does not serve the symbol; neither is a failure of the source.
enum class InterruptionCause : std::uint8_t { SourceFailed, NoBars, NotServed };
struct StreamInterrupted {
  InterruptionCause cause = InterruptionCause::SourceFailed;
  std::string error;
};
struct BarUpdated {
  SymbolId symbol;
  Timeframe timeframe;
  Bar bar;
};
struct BarClosed {
  SymbolId symbol;
  Timeframe timeframe;
  Bar bar;
};
struct QuoteSnap {
  SymbolId symbol;
  double last = 0.0;
  double changePct = 0.0;
  double volume = 0.0;
  std::int64_t ts = 0;
};
using StreamEvent = std::variant<StreamInterrupted, BarUpdated, BarClosed, QuoteSnap>;

// One message of the sync bus, tagged by "type"; each names the window that published it.
struct CrosshairMoved {
  std::string sourceWindowId;
  std::string sourcePaneId;
  LinkGroup linkGroup = LinkGroup::NONE;
  std::optional<std::int64_t> utcMs;
  bool visible = false;
  std::int64_t sentAtMs = 0;
};
struct ViewportCenterMoved {
  std::string sourceWindowId;
  std::string sourcePaneId;
  LinkGroup linkGroup = LinkGroup::NONE;
  std::int64_t centerUtcMs = 0;
  std::int64_t sentAtMs = 0;
};
struct LinkGroupChanged {
  std::string sourceWindowId;
  std::string sourcePaneId;
  LinkGroup linkGroup = LinkGroup::NONE;
  std::optional<SymbolId> symbolId;      // left out when absent
  std::optional<Timeframe> timeframe;    // left out when absent
};
struct DrawingPreview {
  std::string sourceWindowId;
  std::string sourcePaneId;
  SymbolId symbolId;
  DrawingObject drawing;
  std::int64_t sentAtMs = 0;
};
struct DrawingPreviewCleared {
  std::string sourceWindowId;
  std::string sourcePaneId;
  SymbolId symbolId;
  std::string drawingId;
};
struct DrawingCommitted {
  std::string sourceWindowId;
  SymbolId symbolId;
  DrawingAction action;
  std::int64_t sentAtMs = 0;
};
struct WatchlistUpdated {
  std::string sourceWindowId;
};
using SyncMessage = std::variant<CrosshairMoved, ViewportCenterMoved, LinkGroupChanged, DrawingPreview,
                                 DrawingPreviewCleared, DrawingCommitted, WatchlistUpdated>;

// The window that published a message (every variant carries one).
const std::string& sync_message_source(const SyncMessage& m);

struct WindowInfo {
  std::string label;
  std::string title;
  bool isMain = false;
};

// Ordinal to name; anything out of range is "NONE".
std::string_view link_group_name(LinkGroup g);
void write_link_group_json(std::string& out, LinkGroup g);
void write_stream_event_json(std::string& out, const StreamEvent& e);
std::string encode_stream_event_json(const StreamEvent& e);
void write_sync_message_json(std::string& out, const SyncMessage& m);
std::string encode_sync_message_json(const SyncMessage& m);
// The form the sync bus relays: the same text, refused when a drawing it carries (a
// preview's drawing, the drawings of a committed upsert) fails `check_drawing_writable`,
// since the receiving window would read a null where a number is required, or when a
// text is not well-formed UTF-8. The refusal is the check's own message.
tl::expected<std::string, RecordError> encode_sync_message_json_checked(const SyncMessage& m);
// A committed batch upsert's text written in three parts, for a batch too large to hold
// as records: the head, then its drawings each by write_drawing_object_json with commas
// between them, then the tail. Together they are encode_sync_message_json's text of the
// same DrawingCommitted.
std::string batch_committed_json_head(std::string_view source_window, const SymbolId& symbol);
std::string batch_committed_json_tail(std::int64_t sent_at_ms);
// The same for a committed upsert of one drawing: the head, the drawing by
// write_drawing_object_json, the tail.
std::string upsert_committed_json_head(std::string_view source_window, const SymbolId& symbol);
std::string upsert_committed_json_tail(std::int64_t sent_at_ms);
void write_window_info_json(std::string& out, const WindowInfo& w);
std::string encode_window_info_json(const WindowInfo& w);
std::string encode_window_info_list_json(const std::vector<WindowInfo>& windows);

tl::expected<LinkGroup, ArgumentError> read_link_group_arg(std::string_view command, const CommandPayload& payload);

}  // namespace qx

namespace qx::json {

template <>
struct EnumTraits<LinkGroup> {
  static constexpr std::array<std::string_view, 6> names{"NONE", "RED", "BLUE", "GREEN", "YELLOW", "PURPLE"};
};

template <>
struct RecordTraits<WindowInfo> {
  static constexpr std::string_view name = "WindowInfo";
  static constexpr auto fields = std::make_tuple(field("label", &WindowInfo::label), field("title", &WindowInfo::title),
                                                 field("isMain", &WindowInfo::isMain));
};
QX_JSON_EXTERN_RECORD(WindowInfo)

template <>
struct JsonCodec<StreamEvent> {
  static void write(std::string& out, const StreamEvent& e) { write_stream_event_json(out, e); }
};

}  // namespace qx::json
