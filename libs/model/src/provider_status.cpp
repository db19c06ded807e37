#include "qx/model/provider_status.hpp"

QX_JSON_INSTANTIATE_RECORD(qx::ChartRoute)
QX_JSON_INSTANTIATE_RECORD(qx::TimeframeRange)
QX_JSON_INSTANTIATE_RECORD(qx::SavedEndpoint)
QX_JSON_INSTANTIATE_RECORD(qx::RuntimeStats)

namespace qx {

namespace {
using json::ObjectWriter;

template <class T>
void write_list(ObjectWriter& w, std::string_view key, const std::vector<T>& list) {
  json::JsonCodec<std::vector<T>>::write(w.member(key), list);
}
}  // namespace

void write_connection_status_json(std::string& out, const ConnectionStatus& status) {
  out.push_back('{');
  ObjectWriter w(out);
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, ConnectionStatus::Checking>) {
          json::write_json_field_str(w, "state", "checking");
        } else if constexpr (std::is_same_v<S, ConnectionStatus::Retrying>) {
          json::write_json_field_str(w, "state", "retrying");
        } else if constexpr (std::is_same_v<S, ConnectionStatus::CheckingStream>) {
          json::write_json_field_str(w, "state", "checkingStream");
          json::write_json_field_u64(w, "latencyMs", s.latencyMs);
        } else if constexpr (std::is_same_v<S, ConnectionStatus::StreamUnavailable>) {
          json::write_json_field_str(w, "state", "streamUnavailable");
          json::write_json_field_u64(w, "latencyMs", s.latencyMs);
          json::write_json_field_opt_string(w, "error", s.error);
        } else if constexpr (std::is_same_v<S, ConnectionStatus::Healthy>) {
          json::write_json_field_str(w, "state", "healthy");
          json::write_json_field_u64(w, "latencyMs", s.latencyMs);
        } else if constexpr (std::is_same_v<S, ConnectionStatus::Disconnected>) {
          json::write_json_field_str(w, "state", "disconnected");
          json::write_json_field_string(w, "error", s.error);
        } else {
          json::write_json_field_str(w, "state", "timedOut");
        }
      },
      status.state);
  out.push_back('}');
}

void write_provider_status_json(std::string& out, const ProviderStatus& p) {
  out.push_back('{');
  ObjectWriter w(out);
  write_list(w, "chartRoutes", p.chartRoutes);
  write_list(w, "timeframeRanges", p.timeframeRanges);
  json::write_json_field_string(w, "id", p.id);
  json::write_json_field_string(w, "displayName", p.displayName);
  write_json_field_market_list(w, "markets", p.markets);
  json::write_json_field_bool(w, "supportsWebsocket", p.supportsWebsocket);
  json::write_json_field_bool(w, "requiresApiKey", p.requiresApiKey);
  json::write_json_field_bool(w, "supportsEndpointConfig", p.supportsEndpointConfig);
  json::write_json_field_bool(w, "enabled", p.enabled);
  json::write_json_field_opt_string(w, "endpointUrl", p.endpointUrl);
  json::write_json_field_bool(w, "hasApiKey", p.hasApiKey);
  write_list(w, "savedEndpoints", p.savedEndpoints);
  json::write_json_field_opt_string(w, "presetEndpoint", p.presetEndpoint);
  auto& conn = w.member("connection");
  if (p.connection) write_connection_status_json(conn, *p.connection);
  else json::write_null(conn);
  json::write_json_field_u64(w, "activeUpstreamStreams", p.activeUpstreamStreams);
  json::write_json_field_f64(w, "rateLimitRemaining", p.rateLimitRemaining);
  json::write_json_field_f64(w, "rateLimitCapacity", p.rateLimitCapacity);
  json::write_json_field_opt_string(w, "lastError", p.lastError);
  json::write_json_field_opt_i64(w, "lastSyncMs", p.lastSyncMs);
  json::write_json_field_opt_u64(w, "catalogSize", p.catalogSize);
  out.push_back('}');
}

std::string encode_provider_status_json(const ProviderStatus& status) {
  std::string out = json::new_sink();
  write_provider_status_json(out, status);
  return out;
}

std::string encode_provider_status_list_json(const std::vector<ProviderStatus>& statuses) {
  std::string out = json::new_sink();
  out.push_back('[');
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    if (i) out.push_back(',');
    write_provider_status_json(out, statuses[i]);
  }
  out.push_back(']');
  return out;
}

std::string encode_runtime_stats_json(const RuntimeStats& stats) { return json::to_json(stats); }

}  // namespace qx
