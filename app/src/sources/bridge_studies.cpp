// Studies from the user's local bridge: the "/studies" request for one chart, and the
// cleaning that keeps the answer bounded and well-formed whatever the bridge sends.
#include <algorithm>
#include <cmath>

#include "platform/jobs.hpp"
#include "platform/runtime.hpp"
#include "qx/adapters/bridge/bridge.hpp"
#include "qx/adapters/transport/address_rules.hpp"
#include "qx/adapters/transport/http.hpp"
#include "qx/adapters/transport/upstream_request.hpp"
#include "qx/adapters/transport/url.hpp"
#include "qx/datahub/hub.hpp"
#include "qx/model/refusals.hpp"
#include "qx/storage/store.hpp"
#include "sources/sources.hpp"

namespace qx::app {

namespace {

constexpr std::string_view kUserAgent = "Orvex-Bridge-Studies/0.1";

bool blank(std::string_view s) { return adapters::trim_unicode_ws(s).empty(); }

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A dash pattern the canvas can draw: a few finite, non-negative lengths. Anything else
// draws the line solid rather than passing an unbounded or poisoned list on.
std::optional<std::vector<float>> clean_dash(std::optional<std::vector<float>> dash) {
  if (!dash || dash->size() > kMaxStudyDashes) return std::nullopt;
  for (float d : *dash)
    if (!std::isfinite(d) || d < 0) return std::nullopt;
  return dash;
}

BridgeStudies empty_answer(bool enabled, std::optional<std::string> endpoint) {
  BridgeStudies s;
  s.enabled = enabled;
  s.endpoint = std::move(endpoint);
  return s;
}

Refusal bad_studies(std::string detail) { return refusals::bridge_studies_json(std::move(detail)); }

}  // namespace

BridgeStudies sanitize_bridge_studies(RawBridgeStudiesPayload payload) {
  BridgeStudies out;
  const std::size_t overlays = std::min(payload.studies.size(), kMaxStudyOverlays);
  for (std::size_t i = 0; i < overlays; ++i) {
    auto& o = payload.studies[i];
    if (blank(o.id) || blank(o.name)) continue;
    BridgeStudyOverlay kept;
    kept.id = std::move(o.id);
    kept.name = std::move(o.name);
    kept.placement = ascii_iequals(o.placement, "sub_pane") ? "SUB_PANE" : "MAIN";
    const std::size_t series = std::min(o.series.size(), kMaxStudySeries);
    for (std::size_t k = 0; k < series; ++k) {
      auto& s = o.series[k];
      if (blank(s.key)) continue;
      s.lineWidth = std::isfinite(s.lineWidth) ? std::clamp(s.lineWidth, 0.5f, 6.0f) : 1.5f;
      s.lineDash = clean_dash(std::move(s.lineDash));
      std::erase_if(s.points, [](const auto& p) { return !std::isfinite(p.first) || !std::isfinite(p.second); });
      if (s.points.size() > kMaxStudyPoints)
        s.points.erase(s.points.begin(), s.points.end() - static_cast<std::ptrdiff_t>(kMaxStudyPoints));
      kept.series.push_back(std::move(s));
    }
    if (!kept.series.empty()) out.studies.push_back(std::move(kept));
  }
  for (auto& m : payload.markers) {
    if (out.markers.size() >= kMaxStudyMarkers) break;
    if (!std::isfinite(m.price) || blank(m.label)) continue;
    out.markers.push_back(std::move(m));
  }
  return out;
}

namespace sources {

rt::Task<tl::expected<BridgeStudies, SourceError>> SourceService::bridge_studies(std::string symbol_text,
                                                                                 std::string timeframe_text) {
  const std::string timeframe(adapters::trim_unicode_ws(timeframe_text));
  auto symbol = SymbolId::parse(adapters::trim_unicode_ws(symbol_text));
  if (!symbol) co_return tl::unexpected(SourceError::invalid_input(refusals::invalid_symbol(symbol.error().refusal())));
  const std::string provider(adapters::bridge_provider_id(symbol->market));

  // Named locals, not temporaries of the co_await (see apply_change).
  auto read_rows = [store = store_] { return store->load_provider_configs(); };
  auto pending = platform::run_job(runtime_.blocking(), std::move(read_rows));
  auto rows = co_await std::move(pending);
  if (!rows) co_return tl::unexpected(SourceError::internal(rows.error().refusal()));
  if (!*rows) co_return tl::unexpected(SourceError::storage(rows->error()));
  const storage::ProviderSettings* row = nullptr;
  for (const auto& r : **rows)
    if (r.provider_id == provider && r.enabled) {
      row = &r;
      break;
    }
  if (!row) co_return empty_answer(false, std::nullopt);

  const std::string typed = row->endpoint_url && !blank(*row->endpoint_url) ? *row->endpoint_url
                                                                          : std::string(adapters::kBridgeDefaultEndpoint);
  // Studies come only from a bridge on this machine, whatever was stored.
  auto endpoint = adapters::validate_bridge_url(typed);
  if (!endpoint) co_return tl::unexpected(SourceError::market(endpoint.error()));

  adapters::HttpClientOptions options;
  options.timeout = timings().studies_timeout;
  options.user_agent = std::string(kUserAgent);
  options.use_proxy_setting = false;  // the bridge is local; a proxy would only leak the key
  options.max_body_bytes = kMaxStudiesBody;
  auto client = adapters::HttpClient::build(std::move(options));
  if (!client) co_return tl::unexpected(SourceError::internal(client.error().message()));

  adapters::HttpRequest request("GET", *endpoint + "/studies");
  request.query("symbol", symbol->to_string());
  request.query("timeframe", timeframe);
  if (row->api_key) {
    auto key = adapters::trim_unicode_ws(*row->api_key);
    if (!key.empty()) request.header("Authorization", "Bearer " + std::string(key));
  }
  // The bridge's own bucket, which its bars and quotes draw on too: a chart that asks for
  // studies on every change must not push the bridge past what it was promised.
  auto limiter = hub_->providers().rate_limiter(provider);
  if (!limiter) co_return tl::unexpected(SourceError::market(adapters::MarketError::adapter_not_found(provider)));
  // Named, not a temporary of the co_await: GCC 12 destroys such a temporary twice.
  adapters::PreparedRequest prepared{*client, std::move(request)};
  auto response =
      co_await adapters::send_rate_limited(std::move(limiter), std::move(prepared), adapters::RequestPriority::High);
  // A bridge that is not running, or has no studies, simply draws nothing.
  if (!response) co_return empty_answer(true, *endpoint);
  const auto status = response->status;
  if (status == 404 || status == 405) co_return empty_answer(true, *endpoint);
  if (status < 200 || status > 299)
    co_return tl::unexpected(
        SourceError::bridge(refusals::bridge_studies_status(adapters::status_with_reason(status))));
  if (response->body_error) co_return tl::unexpected(SourceError::bridge(bad_studies(response->body_error->message)));
  auto payload = read_raw_bridge_studies_payload_json(response->body);
  if (!payload) co_return tl::unexpected(SourceError::bridge(bad_studies(payload.error().text())));
  BridgeStudies answer = sanitize_bridge_studies(std::move(*payload));
  answer.enabled = true;
  answer.endpoint = *endpoint;
  co_return answer;
}

}  // namespace sources

}  // namespace qx::app
