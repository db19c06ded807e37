#pragma once
// A stand-in for the Binance spot REST service on 127.0.0.1: a loopback server whose
// handler the test writes, query helpers to read what arrived, and a kline generator
// that answers like the venue (bars at whole interval steps, newest last).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qx/testing/block_on.hpp"
#include "loopback_server.hpp"
#include "qx/adapters/binance/binance.hpp"

namespace qx::test {

// The query pairs of a request target, in order, still encoded.
inline std::vector<std::pair<std::string, std::string>> query_pairs(const std::string& target) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::size_t q = target.find('?');
  if (q == std::string::npos) return out;
  std::size_t pos = q + 1;
  while (pos <= target.size()) {
    std::size_t amp = target.find('&', pos);
    if (amp == std::string::npos) amp = target.size();
    std::string pair = target.substr(pos, amp - pos);
    const std::size_t eq = pair.find('=');
    out.emplace_back(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
    pos = amp + 1;
  }
  return out;
}

inline std::optional<std::string> query_value(const std::string& target, const std::string& key) {
  for (const auto& [k, v] : query_pairs(target))
    if (k == key) return v;
  return std::nullopt;
}

inline std::optional<std::int64_t> query_i64(const std::string& target, const std::string& key) {
  auto v = query_value(target, key);
  if (!v) return std::nullopt;
  return std::stoll(*v);
}

inline std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

// One kline row as the venue writes it; `close` decides every price.
inline std::string kline_row(std::int64_t time, double close = 100, double volume = 1) {
  auto num = [](double v) {
    std::string s = std::to_string(v);
    return "\"" + s + "\"";
  };
  return "[" + std::to_string(time) + "," + num(close) + "," + num(close + 1) + "," + num(close - 1) + "," +
         num(close) + "," + num(volume) + "," + std::to_string(time + 59999) + ",\"0\",12,\"0\",\"0\",\"0\"]";
}

inline std::int64_t floor_step(std::int64_t t, std::int64_t step) {
  std::int64_t q = t / step;
  if ((t % step != 0) && ((t < 0) != (step < 0))) --q;
  return q * step;
}

// The reply of "/api/v3/klines" for a venue whose history runs from `first` to `last`
// (inclusive bar times) at `step`: from startTime upward, else ending at endTime (or
// `last`), at most limit rows.
inline std::string kline_reply(const std::string& target, std::int64_t step, std::int64_t first, std::int64_t last) {
  const std::int64_t limit = query_i64(target, "limit").value_or(500);
  const auto start = query_i64(target, "startTime");
  const auto end = query_i64(target, "endTime");
  std::int64_t hi = std::min(last, floor_step(end.value_or(last), step));
  std::vector<std::int64_t> times;
  if (start) {
    std::int64_t t = std::max(first, floor_step(*start + step - 1, step));
    for (; t <= hi && static_cast<std::int64_t>(times.size()) < limit; t += step) times.push_back(t);
  } else {
    for (std::int64_t t = hi; t >= first && static_cast<std::int64_t>(times.size()) < limit; t -= step)
      times.insert(times.begin(), t);
  }
  std::string body = "[";
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (i) body += ",";
    body += kline_row(times[i]);
  }
  return body + "]";
}

// Lowercase-insensitive "contains" ranking, enough to tell matches from misses.
inline std::vector<SymbolInfo> contains_ranker(std::span<const SymbolInfo> entries, std::string_view query) {
  std::vector<SymbolInfo> out;
  for (const auto& e : entries)
    if (e.id.code.find(std::string(query)) != std::string::npos) out.push_back(e);
  return out;
}

struct BinanceVenue {
  std::unique_ptr<LoopbackServer> server;
  std::shared_ptr<adapters::BinanceAdapter> adapter;

  std::vector<RecordedRequest> requests() const { return server->requests(); }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server->requests()) out.push_back(r.target);
    return out;
  }
};

// An adapter whose built-in public address is the loopback server.
inline BinanceVenue binance_venue(LoopbackServer::HttpHandler handler, adapters::BinanceServices services = {}) {
  BinanceVenue v;
  v.server = http_server(std::move(handler));
  if (!services.rank_symbols) services.rank_symbols = contains_ranker;
  v.adapter = adapters::BinanceAdapter::create(std::move(services), v.server->base());
  return v;
}

}  // namespace qx::test
