// Indicator templates: stored lists of indicator configurations, whose shape is checked
// before they are stored.

#include <memory>
#include <string>
#include <vector>

#include "commands/workspace_commands.hpp"
#include "platform/jobs.hpp"
#include "platform/runtime.hpp"
#include "qx/datahub/indicator_templates.hpp"
#include "qx/model/workspace_records.hpp"

namespace qx::app::bodies {

rt::Task<platform::Reply> list_indicator_templates(CommandContext& ctx) {
  auto templates = ctx.indicator_templates();
  auto job = [templates] { return templates->list(); };
  auto listed = co_await platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  if (!listed) co_return platform::Reply::error(listed.error().refusal());
  if (!*listed) co_return platform::Reply::error(listed->error().refusal());
  std::vector<std::string> texts;
  texts.reserve((*listed)->size());
  for (auto& record : **listed) {
    texts.push_back(document_record_text(record));
    record = IndicatorTemplateRecord();
  }
  co_return platform::Reply::json(json::join_json_array(texts));
}

rt::Task<platform::Reply> save_indicator_template(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  auto name = ctx.arg<std::string>("name");
  auto payload = ctx.arg<std::string>("payloadJson");
  // Once read, the call's text goes, and the payload is handed on rather than copied: the
  // template is what the save holds.
  ctx.drop_arguments();
  auto templates = ctx.indicator_templates();
  auto job = [templates, id = std::move(id), name = std::move(name), payload = std::move(payload)]() mutable {
    return templates->save(id, name, std::move(payload));
  };
  auto saved = co_await platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  if (!saved) co_return platform::Reply::error(saved.error().refusal());
  if (!*saved) co_return platform::Reply::error(saved->error().refusal());
  // The record as stored, written at its size and let go before the answer goes out.
  IndicatorTemplateRecord record = std::move(**saved);
  std::string answer = document_record_text(record);
  record = IndicatorTemplateRecord();
  co_return platform::Reply::json(std::move(answer));
}

rt::Task<platform::Reply> delete_indicator_template(CommandContext& ctx) {
  // A stored id may be of any length: once read, the call's text of it goes.
  auto id = ctx.arg<std::string>("id");
  ctx.drop_arguments();
  auto templates = ctx.indicator_templates();
  auto job = [templates, id = std::move(id)] { return templates->remove(id); };
  auto done = co_await platform::run_job(ctx.app.runtime().blocking(), std::move(job));
  if (!done) co_return platform::Reply::error(done.error().refusal());
  if (!*done) co_return platform::Reply::error(done->error().refusal());
  co_return platform::Reply::null();
}

}  // namespace qx::app::bodies
