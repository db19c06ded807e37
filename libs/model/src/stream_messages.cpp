#include "qx/model/stream_messages.hpp"

#include "qx/model/unicode_text.hpp"

QX_JSON_INSTANTIATE_RECORD(qx::WindowInfo)

namespace qx {

namespace {
using json::ObjectWriter;

void symbol_field(ObjectWriter& w, std::string_view key, const SymbolId& s) {
  json::write_json_field_string(w, key, s.to_string());
}
void timeframe_field(ObjectWriter& w, std::string_view key, const Timeframe& tf) {
  json::write_json_field_string(w, key, tf.code());
}
void link_group_field(ObjectWriter& w, std::string_view key, LinkGroup g) {
  write_link_group_json(w.member(key), g);
}
}  // namespace

std::string_view link_group_name(LinkGroup g) {
  switch (g) {
    case LinkGroup::RED: return "RED";
    case LinkGroup::BLUE: return "BLUE";
    case LinkGroup::GREEN: return "GREEN";
    case LinkGroup::YELLOW: return "YELLOW";
    case LinkGroup::PURPLE: return "PURPLE";
    default: return "NONE";
  }
}

void write_link_group_json(std::string& out, LinkGroup g) { json::write_string(out, link_group_name(g)); }

void write_stream_event_json(std::string& out, const StreamEvent& e) {
  out.push_back('{');
  ObjectWriter w(out);
  std::visit(
      [&](const auto& ev) {
        using T = std::decay_t<decltype(ev)>;
        if constexpr (std::is_same_v<T, StreamInterrupted>) {
          json::write_json_field_str(w, "type", "StreamInterrupted");
        } else if constexpr (std::is_same_v<T, QuoteSnap>) {
          json::write_json_field_str(w, "type", "QuoteSnap");
          symbol_field(w, "symbol", ev.symbol);
          json::write_json_field_f64(w, "last", ev.last);
          json::write_json_field_f64(w, "changePct", ev.changePct);
          json::write_json_field_f64(w, "volume", ev.volume);
          json::write_json_field_i64(w, "ts", ev.ts);
        } else {
          json::write_json_field_str(w, "type", std::is_same_v<T, BarUpdated> ? "BarUpdated" : "BarClosed");
          symbol_field(w, "symbol", ev.symbol);
          timeframe_field(w, "timeframe", ev.timeframe);
          write_json_field_bar(w, "bar", ev.bar);
        }
      },
      e);
  out.push_back('}');
}

std::string encode_stream_event_json(const StreamEvent& e) {
  std::string out = json::new_sink();
  write_stream_event_json(out, e);
  return out;
}

const std::string& sync_message_source(const SyncMessage& m) {
  return std::visit([](const auto& v) -> const std::string& { return v.sourceWindowId; }, m);
}

void write_sync_message_json(std::string& out, const SyncMessage& m) {
  out.push_back('{');
  ObjectWriter w(out);
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, CrosshairMoved>) {
          json::write_json_field_str(w, "type", "CrosshairMoved");
          json::write_json_field_string(w, "sourceWindowId", v.sourceWindowId);
          json::write_json_field_string(w, "sourcePaneId", v.sourcePaneId);
          link_group_field(w, "linkGroup", v.linkGroup);
          json::write_json_field_opt_i64(w, "utcMs", v.utcMs);
          json::write_json_field_bool(w, "visible", v.visible);
          json::write_json_field_i64(w, "sentAtMs", v.sentAtMs);
        } else if constexpr (std::is_same_v<T, ViewportCenterMoved>) {
          json::write_json_field_str(w, "type", "ViewportCenterMoved");
          json::write_json_field_string(w, "sourceWindowId", v.sourceWindowId);
          json::write_json_field_string(w, "sourcePaneId", v.sourcePaneId);
          link_group_field(w, "linkGroup", v.linkGroup);
          json::write_json_field_i64(w, "centerUtcMs", v.centerUtcMs);
          json::write_json_field_i64(w, "sentAtMs", v.sentAtMs);
        } else if constexpr (std::is_same_v<T, LinkGroupChanged>) {
          json::write_json_field_str(w, "type", "LinkGroupChanged");
          json::write_json_field_string(w, "sourceWindowId", v.sourceWindowId);
          json::write_json_field_string(w, "sourcePaneId", v.sourcePaneId);
          link_group_field(w, "linkGroup", v.linkGroup);
          if (v.symbolId) symbol_field(w, "symbolId", *v.symbolId);
          if (v.timeframe) timeframe_field(w, "timeframe", *v.timeframe);
        } else if constexpr (std::is_same_v<T, DrawingPreview>) {
          json::write_json_field_str(w, "type", "DrawingPreview");
          json::write_json_field_string(w, "sourceWindowId", v.sourceWindowId);
          json::write_json_field_string(w, "sourcePaneId", v.sourcePaneId);
          symbol_field(w, "symbolId", v.symbolId);
          write_json_field_drawing(w, "drawing", v.drawing);
          json::write_json_field_i64(w, "sentAtMs", v.sentAtMs);
        } else if constexpr (std::is_same_v<T, DrawingPreviewCleared>) {
          json::write_json_field_str(w, "type", "DrawingPreviewCleared");
          json::write_json_field_string(w, "sourceWindowId", v.sourceWindowId);
          json::write_json_field_string(w, "sourcePaneId", v.sourcePaneId);
          symbol_field(w, "symbolId", v.symbolId);
          json::write_json_field_string(w, "drawingId", v.drawingId);
        } else if constexpr (std::is_same_v<T, DrawingCommitted>) {
          json::write_json_field_str(w, "type", "DrawingCommitted");
          json::write_json_field_string(w, "sourceWindowId", v.sourceWindowId);
          symbol_field(w, "symbolId", v.symbolId);
          write_json_field_drawing_action(w, "action", v.action);
          json::write_json_field_i64(w, "sentAtMs", v.sentAtMs);
        } else {
          json::write_json_field_str(w, "type", "WatchlistUpdated");
          json::write_json_field_string(w, "sourceWindowId", v.sourceWindowId);
        }
      },
      m);
  out.push_back('}');
}

std::string encode_sync_message_json(const SyncMessage& m) {
  std::string out = json::new_sink();
  write_sync_message_json(out, m);
  return out;
}

tl::expected<std::string, RecordError> encode_sync_message_json_checked(const SyncMessage& m) {
  tl::expected<void, RecordError> ok;
  if (const auto* preview = std::get_if<DrawingPreview>(&m)) {
    ok = check_drawing_writable(preview->drawing);
  } else if (const auto* committed = std::get_if<DrawingCommitted>(&m)) {
    if (const auto* one = std::get_if<DrawingUpsert>(&committed->action)) {
      ok = check_drawing_writable(one->drawing);
    } else if (const auto* batch = std::get_if<DrawingBatchUpsert>(&committed->action)) {
      for (const auto& d : batch->drawings) {
        ok = check_drawing_writable(d);
        if (!ok) break;
      }
    }
  }
  if (!ok) return tl::unexpected(std::move(ok.error()));
  std::string out = encode_sync_message_json(m);
  if (!unicode::is_well_formed_utf8(out))
    return tl::unexpected(RecordError::not_utf8("sync message text is not valid UTF-8"));
  return out;
}

namespace {
// Where the drawings go in the text of a committed batch upsert of none: only its time
// follows them, so this is the last occurrence.
constexpr std::string_view kNoDrawings = "\"drawings\":[]";

std::string batch_committed_of_none(std::string_view source_window, const SymbolId& symbol, std::int64_t sent_at_ms) {
  return encode_sync_message_json(
      DrawingCommitted{std::string(source_window), symbol, DrawingBatchUpsert{}, sent_at_ms});
}
}  // namespace

std::string batch_committed_json_head(std::string_view source_window, const SymbolId& symbol) {
  std::string text = batch_committed_of_none(source_window, symbol, 0);
  text.resize(text.rfind(kNoDrawings) + kNoDrawings.size() - 1);
  return text;
}

std::string batch_committed_json_tail(std::int64_t sent_at_ms) {
  const std::string text = batch_committed_of_none("", SymbolId{}, sent_at_ms);
  return text.substr(text.rfind(kNoDrawings) + kNoDrawings.size() - 1);
}

namespace {
// The text of a committed upsert of the default drawing, and where that drawing's text
// stands in it: only the time follows it, so at its last occurrence.
struct UpsertOfDefault {
  std::string text;
  std::size_t at = 0;
  std::size_t size = 0;
};
UpsertOfDefault upsert_committed_of_default(std::string_view source_window, const SymbolId& symbol,
                                            std::int64_t sent_at_ms) {
  UpsertOfDefault u;
  u.text = encode_sync_message_json(
      DrawingCommitted{std::string(source_window), symbol, DrawingUpsert{DrawingObject{}}, sent_at_ms});
  const std::string drawing = encode_drawing_object_json(DrawingObject{});
  u.at = u.text.rfind(drawing);
  u.size = drawing.size();
  return u;
}
}  // namespace

std::string upsert_committed_json_head(std::string_view source_window, const SymbolId& symbol) {
  auto u = upsert_committed_of_default(source_window, symbol, 0);
  u.text.resize(u.at);
  return u.text;
}

std::string upsert_committed_json_tail(std::int64_t sent_at_ms) {
  const auto u = upsert_committed_of_default("", SymbolId{}, sent_at_ms);
  return u.text.substr(u.at + u.size);
}

void write_window_info_json(std::string& out, const WindowInfo& w) { json::write_record(out, w); }
std::string encode_window_info_json(const WindowInfo& w) { return json::to_json(w); }
std::string encode_window_info_list_json(const std::vector<WindowInfo>& windows) { return json::to_json(windows); }

tl::expected<LinkGroup, ArgumentError> read_link_group_arg(std::string_view command, const CommandPayload& payload) {
  return read_command_arg<LinkGroup>(command, "linkGroup", payload);
}

}  // namespace qx
