// Chart drawings: each command reads its arguments and calls the drawing service, which
// orders the changes and announces them to the other windows.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/workspace_commands.hpp"
#include "qx/model/drawing.hpp"
#include "qx/model/symbol.hpp"
#include "workspace/drawing_service.hpp"

namespace qx::app::bodies {

namespace {

// The calling page and the window it named. Absent or null names none (the empty text):
// then every page hears of the change, the calling one too.
sync::ChangeSource drawing_change_source(const CommandContext& ctx) {
  return {ctx.page_serial(), ctx.opt_arg<std::string>("sourceWindowId").value_or("")};
}

// The batch's text, which the dispatcher read once already: the call's own where it
// stayed text, its arguments then kept by the batch rather than copied; else the value
// written out.
workspace::DrawingService::BatchText batch_arg(CommandContext& ctx, std::string_view key) {
  if (ctx.call.payload.argument_text(key)) {
    auto payload = std::make_shared<const CommandPayload>(std::move(ctx.call.payload));
    ctx.call.payload = CommandPayload();
    return {*payload->argument_text(key), payload};
  }
  const json::JsonValue* v = ctx.value(key);
  auto text = std::make_shared<const std::string>(v ? json::to_json_text(*v) : std::string("[]"));
  return {*text, text};
}

platform::Reply count_reply(const workspace::DrawingResult<std::uint64_t>& r) {
  if (!r) return platform::Reply::error(r.error().refusal());
  return platform::Reply::json(std::to_string(*r));
}

platform::Reply null_reply(const workspace::DrawingResult<void>& r) {
  if (!r) return platform::Reply::error(r.error().refusal());
  return platform::Reply::null();
}

}  // namespace

// The arguments are named locals rather than temporaries of the co_await expressions:
// GCC 12 mishandles some temporaries that live across a suspension. Once a body has read
// them, the call's text goes: a page may name a record by an id of any length.

rt::Task<platform::Reply> list_drawings(CommandContext& ctx) {
  const std::string text = ctx.arg<std::string>("symbolId");
  ctx.drop_arguments();
  auto symbol = SymbolId::parse(text);
  if (!symbol) co_return platform::Reply::error(symbol.error().refusal());
  auto drawings = ctx.drawings();
  auto listed = co_await drawings->list_json(std::move(*symbol));
  if (!listed) co_return platform::Reply::error(listed.error().refusal());
  co_return platform::Reply::json(std::move(*listed));
}

rt::Task<platform::Reply> upsert_drawing(CommandContext& ctx) {
  // From the call's text where it reads there, so that a drawing of many anchors or of
  // members no reader knows costs no value tree; read by the dispatcher already. Once
  // read, the call's text goes: the record is what the save holds.
  auto drawing = std::make_shared<DrawingObject>(ctx.arg<DrawingObject>("drawing"));
  const auto expected = ctx.opt_arg<std::uint64_t>("expectedRevision");
  const bool restore = ctx.opt_arg<bool>("restore").value_or(false);
  auto source = drawing_change_source(ctx);
  const std::size_t text_size = ctx.call.payload.argument_text("drawing").value_or(std::string_view()).size();
  ctx.drop_arguments();
  auto drawings = ctx.drawings();
  auto saved = co_await drawings->upsert(std::move(drawing), expected, restore, std::move(source), text_size);
  if (!saved) co_return platform::Reply::error(saved.error().refusal());
  co_return platform::Reply::json(std::move(*saved));
}

rt::Task<platform::Reply> upsert_drawings_batch(CommandContext& ctx) {
  auto source = drawing_change_source(ctx);
  auto batch = batch_arg(ctx, "drawings");
  auto drawings = ctx.drawings();
  auto saved = co_await drawings->upsert_batch(std::move(batch), std::move(source));
  co_return count_reply(saved);
}

rt::Task<platform::Reply> reorder_drawings(CommandContext& ctx) {
  auto symbol = ctx.arg<std::string>("symbolId");
  auto ordered = ctx.arg<std::vector<std::string>>("orderedIds");
  auto source = drawing_change_source(ctx);
  ctx.drop_arguments();
  auto drawings = ctx.drawings();
  auto done = co_await drawings->reorder(std::move(symbol), std::move(ordered), std::move(source));
  co_return null_reply(done);
}

rt::Task<platform::Reply> delete_drawing(CommandContext& ctx) {
  auto drawing_id = ctx.arg<std::string>("drawingId");
  auto symbol = ctx.opt_arg<std::string>("symbolId");
  const auto expected = ctx.opt_arg<std::uint64_t>("expectedRevision");
  auto source = drawing_change_source(ctx);
  ctx.drop_arguments();
  auto drawings = ctx.drawings();
  auto done = co_await drawings->remove(std::move(drawing_id), std::move(symbol), expected, std::move(source));
  co_return null_reply(done);
}

rt::Task<platform::Reply> clear_symbol_drawings(CommandContext& ctx) {
  auto symbol = ctx.arg<std::string>("symbolId");
  auto expected = ctx.opt_arg<storage::DrawingRevisions>("expectedRevisions");
  auto source = drawing_change_source(ctx);
  ctx.drop_arguments();
  auto drawings = ctx.drawings();
  auto cleared = co_await drawings->clear(std::move(symbol), std::move(expected), std::move(source));
  co_return count_reply(cleared);
}

}  // namespace qx::app::bodies
