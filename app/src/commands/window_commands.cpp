// The window commands: list the open windows, focus one, retitle one, close a detached
// one, open a detached chart window; and the shell's URL opener. Every window request
// goes to the registered `WindowHost`; without one (a start that has no windows yet)
// no window exists.
#include <algorithm>

#include "commands/window_commands.hpp"
#include "platform/opener.hpp"
#include "platform/window_labels.hpp"
#include "platform/windows.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/session.hpp"
#include "qx/model/stream_messages.hpp"
#include "qx/model/symbol.hpp"
#include "sync/detached_windows.hpp"

namespace qx::app::bodies {

namespace {

// The desktop module words its errors without our model; they get their sentence here.
Refusal window_refusal(const platform::WindowError& e) {
  using Kind = platform::WindowError::Kind;
  switch (e.kind) {
    case Kind::NotFound:
      return refusals::window_not_found(e.label);
    case Kind::Exists:
      return refusals::window_exists(e.label);
    case Kind::Failed:
      break;
  }
  return e.text;
}

platform::Reply from(const platform::WindowResult& r) {
  return r ? platform::Reply::null() : platform::Reply::error(window_refusal(r.error()));
}

std::shared_ptr<platform::WindowHost> host_of(CommandContext& ctx) {
  return ctx.app.objects().window_host.get();
}

}  // namespace

std::vector<WindowInfo> open_windows(platform::WindowHost* host) {
  std::vector<WindowInfo> out;
  if (!host) return out;
  for (auto& label : host->labels()) {
    auto title = host->title(label);
    const bool is_main = label == platform::kMainLabel;
    out.push_back(WindowInfo{label, title ? std::move(*title) : label, is_main});
  }
  // The main window first, then the others by label in byte order; std::string's
  // ordering compares bytes as unsigned, so a shorter prefix sorts first.
  std::stable_sort(out.begin(), out.end(), [](const WindowInfo& a, const WindowInfo& b) {
    if (a.isMain != b.isMain) return a.isMain;
    return a.label < b.label;
  });
  return out;
}

platform::Reply list_open_windows(CommandContext& ctx) {
  auto host = host_of(ctx);
  return platform::Reply::json(encode_window_info_list_json(open_windows(host.get())));
}

platform::Reply focus_window(CommandContext& ctx) {
  const auto label = ctx.arg<std::string>("label");
  auto host = host_of(ctx);
  if (!host || !host->exists(label))
    return platform::Reply::error(window_refusal(platform::WindowError::not_found(label)));
  (void)host->unminimize(label);
  // A hidden window stays hidden: only the tray brings "main" back.
  return from(host->set_focus(label));
}

platform::Reply set_window_title(CommandContext& ctx) {
  const auto label = ctx.arg<std::string>("label");
  const auto title = ctx.arg<std::string>("title");
  auto host = host_of(ctx);
  if (!host || !host->exists(label)) return platform::Reply::null();
  return from(host->set_title(label, title));
}

platform::Reply close_detached_window(CommandContext& ctx) {
  const auto label = ctx.arg<std::string>("label");
  if (label == platform::kMainLabel) return platform::Reply::error(refusals::cannot_close_main());
  auto host = host_of(ctx);
  if (!host || !host->exists(label)) return platform::Reply::null();
  // What the window held is given back when it is destroyed, not here.
  return from(host->close(label));
}

rt::Task<platform::Reply> open_detached_window(CommandContext& ctx) {
  // A symbol that does not read opens nothing and uses up no window number.
  auto symbol = SymbolId::parse(ctx.arg<std::string>("symbolId"));
  if (!symbol) co_return platform::Reply::error(symbol.error().refusal());
  const auto timeframe = ctx.arg<Timeframe>("timeframe");
  const auto link = ctx.arg<LinkGroup>("linkGroup");
  sync::DetachedOptions options;
  if (auto a = ctx.opt_arg<AdjustmentMode>("adjustment")) options.adjustment = std::string(adjustment_mode_name(*a));
  if (auto m = ctx.opt_arg<PriceScaleMode>("scaleMode")) options.scale = std::string(price_scale_mode_name(*m));
  options.regular_hours = ctx.opt_arg<bool>("regularHours");
  options.magnet = ctx.opt_arg<std::string>("magnetMode");
  options.pane_state = ctx.opt_arg<std::string>("paneState");
  if (options.pane_state && options.pane_state->size() > sync::kMaxDetachedPaneState) {
    co_return platform::Reply::error(refusals::pane_too_large());
  }

  platform::DetachedWindow w;
  w.label = ctx.app.objects().window_labels.get()->take();
  auto page = sync::detached_page(w.label, *symbol, timeframe.code(), link_group_name(link), options);
  w.title = std::move(page.title);
  w.address = "/" + page.address;
  // A window that cannot be made keeps its number: labels are never reused in a run.
  auto host = host_of(ctx);
  if (!host) co_return platform::Reply::error(refusals::no_windows());
  if (auto made = host->create(w, ctx.call.page); !made) co_return platform::Reply::error(window_refusal(made.error()));
  co_return platform::Reply::json(encode_window_info_json(WindowInfo{w.label, w.title, false}));
}

platform::Reply open_url(CommandContext& ctx) {
  const auto url = ctx.arg<std::string>("url");
  auto opener = ctx.app.objects().url_opener.get();
  if (!opener) return platform::Reply::error(refusals::no_opener());
  if (auto st = opener->open(url); !st) return platform::Reply::error(st.error().refusal());
  return platform::Reply::null();
}

}  // namespace qx::app::bodies
