#pragma once
// A stand-in for the OKX, Bitget and Binance futures REST services on 127.0.0.1: a
// loopback server whose handler the test writes, an adapter whose official address is
// that server, the OKX/Bitget reply envelope, and candle generators that answer like
// the venues (OKX newest first with the closed flag, Bitget and Binance oldest first).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "binance_venue.hpp"
#include "qx/adapters/exchange_venues/exchange_venue.hpp"
#include "qx/testing/parse.hpp"

namespace qx::test {

struct ExchangeStandIn {
  std::unique_ptr<LoopbackServer> server;
  std::shared_ptr<adapters::ExchangeAdapter> adapter;

  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server->requests()) out.push_back(r.target);
    return out;
  }
};

// An adapter of the venue whose official address is the loopback server.
inline ExchangeStandIn exchange_stand_in(adapters::ExchangeVenue venue, LoopbackServer::HttpHandler handler,
                                         adapters::ExchangeServices services = {}) {
  ExchangeStandIn s;
  s.server = http_server(std::move(handler));
  if (!services.rank_symbols) services.rank_symbols = contains_ranker;
  s.adapter = adapters::ExchangeAdapter::create(venue, std::move(services), s.server->base());
  return s;
}

// The OKX and Bitget envelope around a payload (JSON text, "null" for none).
inline std::string envelope(const std::string& data, const std::string& code = "0", const std::string& msg = "") {
  return R"({"code":")" + code + R"(","msg":")" + msg + R"(","data":)" + data + "}";
}

inline std::string ok_envelope(const std::string& data) { return http_reply(200, envelope(data)); }

inline std::string quoted_number(double v) { return "\"" + std::to_string(v) + "\""; }

// One candle row of texts: time, open, high, low, close, volume, then the venue's
// extras; `closed` adds OKX's confirm flag as element 8.
inline std::string text_candle_row(std::int64_t time, double close, std::optional<bool> closed = std::nullopt) {
  std::string row = "[\"" + std::to_string(time) + "\"," + quoted_number(close) + "," + quoted_number(close + 1) +
                    "," + quoted_number(close - 1) + "," + quoted_number(close) + ",\"2\",\"200\",\"200\"";
  if (closed) row += std::string(",\"") + (*closed ? "1" : "0") + "\"";
  return row + "]";
}

// The candle times a venue with bars at every `step` from `first` to `last` returns for
// an exclusive end (none: from the newest), at most `limit`, oldest first.
inline std::vector<std::int64_t> candle_times(std::optional<std::int64_t> end, std::int64_t limit, std::int64_t step,
                                              std::int64_t first, std::int64_t last) {
  std::int64_t hi = last;
  if (end) hi = std::min(last, floor_step(*end - 1, step));
  std::vector<std::int64_t> times;
  for (std::int64_t t = hi; t >= first && static_cast<std::int64_t>(times.size()) < limit; t -= step)
    times.insert(times.begin(), t);
  return times;
}

// The reply of an OKX candle request: newest first, each candle closed except one at
// or after `forming`.
inline std::string okx_candle_reply(const std::string& target, std::int64_t step, std::int64_t first, std::int64_t last,
                                    std::int64_t forming = INT64_MAX) {
  auto times = candle_times(query_i64(target, "after"), query_i64(target, "limit").value_or(100), step, first, last);
  std::string rows = "[";
  for (auto it = times.rbegin(); it != times.rend(); ++it) {
    if (rows.size() > 1) rows += ",";
    rows += text_candle_row(*it, 100, *it < forming);
  }
  return ok_envelope(rows + "]");
}

// The reply of a Bitget candle request: oldest first.
inline std::string bitget_candle_reply(const std::string& target, std::int64_t step, std::int64_t first,
                                       std::int64_t last) {
  auto times = candle_times(query_i64(target, "endTime"), query_i64(target, "limit").value_or(100), step, first, last);
  std::string rows = "[";
  for (auto t : times) {
    if (rows.size() > 1) rows += ",";
    rows += text_candle_row(t, 100);
  }
  return ok_envelope(rows + "]");
}

}  // namespace qx::test
