// Synchronous bodies of the shell: the start-up storage report, formula validation,
// drawing price evaluation, the version record and the network proxy.
#include "commands/bodies.hpp"

#include "qx/adapters/proxy.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/math/drawing_geometry.hpp"
#include "qx/math/formula_service.hpp"
#include "qx/model/custom_indicator.hpp"
#include "qx/model/json_write.hpp"
#include "qx/model/release_info.hpp"

namespace qx::app::bodies {

namespace {

// Build identity of this program and the repository whose releases it checks.
constexpr std::string_view kVersion = "0.2.1";
constexpr std::string_view kRepositoryPage = "https://github.com/orvex-terminal/orvex";
#if defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
constexpr std::string_view kArch = "x86_64";
#endif
constexpr std::string_view kOs = "linux";

constexpr std::string_view kProxySetting = "network_proxy_url";

platform::Reply optional_text(const std::optional<std::string>& text) {
  if (!text) return platform::Reply::null();
  std::string s;
  json::write_string(s, *text);
  return platform::Reply::json(std::move(s));
}

}  // namespace

platform::Reply startup_storage_error(CommandContext& ctx) { return optional_text(ctx.startup->reason); }

platform::Reply validate_custom_indicator(CommandContext& ctx) {
  const auto source = ctx.arg<std::string>("source");
  return platform::Reply::json(model::encode_formula_validation_json(formula::validate_formula(source)));
}

platform::Reply evaluate_drawing_prices(CommandContext& ctx) {
  auto drawing = read_drawing_object_value(*ctx.value("drawing"));
  const auto target = ctx.arg<double>("targetIndex");
  const auto anchors = ctx.arg<std::vector<double>>("anchorIndices");
  const auto ratio = ctx.arg<double>("adjRatio");
  return platform::Reply::json(encode_drawing_line_prices_json(drawing_price_at(*drawing, target, anchors, ratio)));
}

// The session kinds bars of the symbol can fall in; [] when the hub cannot tell (crypto,
// or no source serves the symbol).
platform::Reply plan_sessions(CommandContext& ctx) {
  const auto symbol = ctx.arg<SymbolId>("symbol");
  const auto timeframe = ctx.arg<Timeframe>("timeframe");
  return platform::Reply::json(json::to_json(ctx.state->hub->session_kinds_for(symbol, timeframe)));
}

platform::Reply get_app_version(CommandContext&) {
  AppVersionInfo info;
  info.version = kVersion;
  info.os = kOs;
  info.arch = kArch;
  info.repositoryUrl = kRepositoryPage;
  info.releasesUrl = std::string(kRepositoryPage) + "/releases";
  return platform::Reply::json(encode_app_version_info_json(info));
}

platform::Reply get_network_proxy(CommandContext& ctx) {
  if (auto current = adapters::current_proxy_url()) return optional_text(current);
  auto stored = ctx.store->get_setting(kProxySetting);
  if (!stored) return platform::Reply::error(stored.error().message());
  return optional_text(*stored);
}

platform::Reply set_network_proxy(CommandContext& ctx) {
  const auto requested = ctx.opt_arg<std::string>("proxyUrl");
  auto applied = adapters::set_proxy_url(requested ? std::optional<std::string_view>(*requested) : std::nullopt);
  if (!applied) return platform::Reply::error(applied.error().message());
  // The new proxy is in force for this run even when storing it fails; the old stored
  // value then comes back at the next start.
  if (auto st = ctx.store->set_setting(kProxySetting, *applied); !st) return platform::Reply::error(st.error().message());
  ctx.app.emit("market-provider-changed", "\"network-proxy\"");
  return optional_text(*applied);
}

}  // namespace qx::app::bodies
