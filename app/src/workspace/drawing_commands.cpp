// Chart drawings: reading a symbol's stored drawings. The changing commands join here
// once the cross-window sync bus that announces their commits is in place.

#include <memory>
#include <string>
#include <vector>

#include "qx/model/drawing.hpp"
#include "qx/model/symbol.hpp"
#include "shell/jobs.hpp"
#include "shell/runtime.hpp"
#include "workspace/workspace_commands.hpp"

namespace qx::app::bodies {

rt::Task<platform::Reply> list_drawings(CommandContext& ctx) {
  auto symbol = SymbolId::parse(ctx.arg<std::string>("symbolId"));
  if (!symbol) co_return platform::Reply::error(symbol.error().message());
  auto store = ctx.state->drawing_store;
  auto job = [store, symbol = *symbol] { return store->list_drawings(symbol); };
  auto listed = co_await run_job(ctx.app.runtime().blocking(), std::move(job));
  if (!listed) co_return platform::Reply::error(listed.error());
  if (!*listed) co_return platform::Reply::error(listed->error().message());
  std::string out = "[";
  bool first = true;
  for (const auto& d : **listed) {
    if (!first) out += ',';
    first = false;
    write_drawing_object_json(d, out);
  }
  out += ']';
  co_return platform::Reply::json(std::move(out));
}

}  // namespace qx::app::bodies
