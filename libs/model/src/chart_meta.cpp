/*
 * Instantiates the record codecs for session bands and chart metadata and wraps them in named
 * writers, two of which append to a string and one of which fills an object member.
 */
#include "qx/model/chart_meta.hpp"

QX_JSON_INSTANTIATE_RECORD(qx::SessionBand)
QX_JSON_INSTANTIATE_RECORD(qx::ChartMeta)

namespace qx::json {

void write_session_band_json(std::string& out, const SessionBand& v) { JsonCodec<SessionBand>::write(out, v); }
void write_json_field_session_band_list(ObjectWriter& w, std::string_view key, const std::vector<SessionBand>& v) {
  JsonCodec<std::vector<SessionBand>>::write(w.member(key), v);
}
void write_chart_meta_json(std::string& out, const ChartMeta& v) { JsonCodec<ChartMeta>::write(out, v); }

}  // namespace qx::json
