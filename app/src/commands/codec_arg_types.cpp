// The argument types with no bound of ours: numbers, flags, symbols and the choices of a
// chart read as their codecs read them, the backup a page restores, the page's channel
// handle and any value at all. The bounded kinds (texts, lists, records, drawings) each
// have a file of their own beside this one.
#include <cstdint>
#include <string>

#include "commands/arg_reading.hpp"
#include "platform/incoming_frame.hpp"
#include "qx/model/session.hpp"
#include "qx/model/stream_messages.hpp"
#include "qx/model/symbol.hpp"
#include "qx/model/workspace_backup.hpp"

namespace qx::app {

namespace arg_detail {
namespace {

constexpr std::string_view kNoChannelHandle = "expected a channel handle {\"__channel\":ID}";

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

std::optional<Refusal> check_any(const json::JsonValue&) { return std::nullopt; }
std::optional<Refusal> check_any_text(std::string_view) { return std::nullopt; }

}  // namespace
}  // namespace arg_detail

const ArgType kBool = arg_detail::read_by_codec<bool>("bool");
const ArgType kI64 = arg_detail::read_by_codec<std::int64_t>("i64");
const ArgType kU64 = arg_detail::read_by_codec<std::uint64_t>("u64");
const ArgType kCount = arg_detail::read_by_codec<std::uint64_t, json::UsizeCodec>("count");
const ArgType kF64 = arg_detail::read_by_codec<double>("f64");
const ArgType kSymbolId = arg_detail::read_by_codec<SymbolId>("SymbolId");
const ArgType kTimeframe = arg_detail::read_by_codec<Timeframe>("Timeframe");
const ArgType kMarket = arg_detail::read_by_codec<Market>("Market");
const ArgType kAdjustment = arg_detail::read_by_codec<AdjustmentMode>("AdjustmentMode");
const ArgType kPriceScale = arg_detail::read_by_codec<PriceScaleMode>("PriceScaleMode");
const ArgType kSessionKind = arg_detail::read_by_codec<SessionKind>("SessionKind");
const ArgType kLinkGroup = arg_detail::read_by_codec<LinkGroup>("LinkGroup");
const ArgType kBackupPayload = arg_detail::read_by_codec<WorkspaceBackupPayload>("WorkspaceBackupPayload");
const ArgType kChannel{"channel", arg_detail::check_channel, true, nullptr, arg_detail::check_channel_text};
const ArgType kAny{"any JSON value", arg_detail::check_any, false, nullptr, arg_detail::check_any_text};

}  // namespace qx::app
