// Custom indicators: user formulas, compiled before they are stored so that every
// stored indicator compiles, and announced to every window after each change.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "commands/workspace_commands.hpp"
#include "platform/jobs.hpp"
#include "platform/runtime.hpp"
#include "qx/adapters/transport/url.hpp"
#include "qx/math/formula_compiler.hpp"
#include "qx/math/formula_service.hpp"
#include "qx/model/custom_indicator.hpp"
#include "qx/model/symbol.hpp"
#include "workspace/custom_indicators.hpp"

namespace qx::app {

namespace {
constexpr std::string_view kIndicatorsChanged = "custom-indicators-changed";
}  // namespace

}  // namespace qx::app

namespace qx::app::bodies {

// Listing changes nothing, so no event is sent; an empty list is a normal answer, not an error.
rt::Task<platform::Reply> list_custom_indicators(CommandContext& ctx) {
  auto store = ctx.store;
  // The job holds its own reference to the store, so the store stays alive for as long as the job
  // runs on the blocking pool.
  auto job = [store] { return store->list_custom_indicators(); };
  auto listed = co_await platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  // Two results are nested: the outer one tells whether the job ran to a result, the inner one
  // what the store answered. Both must be checked before the list itself is read.
  if (!listed) co_return platform::Reply::error(listed.error().refusal());
  if (!*listed) co_return platform::Reply::error(listed->error().refusal());
  co_return platform::Reply::json(json::to_json(**listed));
}

rt::Task<platform::Reply> save_custom_indicator(CommandContext& ctx) {
  auto record = ctx.arg<model::CustomIndicatorRecord>("record");
  // A formula that does not compile ends the call here, before the store is touched. The compiled
  // program is kept, because the metadata in the answer is built from it.
  auto program = formula::compile_formula(record.source);
  if (!program) co_return platform::Reply::error(program.error().refusal());
  // An id of nothing but white space counts as no id, and a new one is made from the name and the
  // current time. Any other id is kept as it came, untrimmed.
  if (adapters::trim_unicode_ws(record.id).empty()) record.id = custom_indicator_id(record.name, now_epoch_ms());
  record.placement = normalize_placement(record.placement);
  record.updated_at_ms = 0;  // the store stamps the time of the save
  auto store = ctx.store;
  // The record moves into the job, so from here on only the record the store gives back may be
  // read.
  auto job = [store, record = std::move(record)] { return store->save_custom_indicator(record); };
  auto saved = co_await platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  if (!saved) co_return platform::Reply::error(saved.error().refusal());
  if (!*saved) co_return platform::Reply::error(saved->error().refusal());
  model::SavedCustomIndicator reply;
  reply.record = std::move(**saved);
  const auto& r = reply.record;
  // Whatever does not normalize to "SUB_PANE" is shown in the main pane.
  const auto placement =
      normalize_placement(r.placement) == "SUB_PANE" ? model::PanePlacement::SubPane : model::PanePlacement::Main;
  std::optional<std::string> description;
  // A blank description becomes an absent one in the metadata; the record in the answer keeps its
  // text.
  if (!adapters::trim_unicode_ws(r.description).empty()) description = r.description;
  reply.metadata = formula::custom_indicator_meta(r.id, r.name, r.short_name, placement, description, *program);
  // Sent only after the save has succeeded. The payload is a bare null: it tells that something
  // changed, not what.
  ctx.app.emit(kIndicatorsChanged, "null");
  co_return platform::Reply::json(json::to_json(reply));
}

rt::Task<platform::Reply> delete_custom_indicator(CommandContext& ctx) {
  // A stored id may be of any length: once read, the call's text of it goes.
  auto id = ctx.arg<std::string>("id");
  ctx.drop_arguments();
  auto store = ctx.store;
  auto job = [store, id = std::move(id)] { return store->delete_custom_indicator(id); };
  auto done = co_await platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  if (!done) co_return platform::Reply::error(done.error().refusal());
  if (!*done) co_return platform::Reply::error(done->error().refusal());
  // An error from the job or the store has returned by now, so a failed delete announces nothing.
  ctx.app.emit(kIndicatorsChanged, "null");
  co_return platform::Reply::null();
}

}  // namespace qx::app::bodies
