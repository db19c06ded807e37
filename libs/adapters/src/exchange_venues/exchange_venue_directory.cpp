// Exchange venue instrument directory, symbol search and the REST health probe.

#include <charconv>
#include <limits>

#include "qx/adapters/exchange_venues/exchange_venue.hpp"
#include "qx/adapters/transport/upstream_request.hpp"
#include "qx/model/refusals.hpp"

namespace qx::adapters {

namespace {

// Loads a venue's instrument list, ranks it for a symbol search and measures how long the venue
// takes to answer. The directory load is the base for the other two: a search calls it before
// ranking, and the probe falls back on it when the adapter is not official. Otherwise the probe
// asks the venue's time path and follows a JSON pointer to the clock in the reply. Failures come
// back as the error of the result, and the first one ends the call.
struct TimeEndpoint {
  std::string_view path;
  std::string_view pointer;  // where the reply keeps the server's clock
};

TimeEndpoint time_endpoint(ExchangeVenue v) {
  switch (v) {
    case ExchangeVenue::OkxSpot:
    case ExchangeVenue::OkxSwap:
    case ExchangeVenue::OkxFutures: return {"/api/v5/public/time", "/data/0/ts"};
    case ExchangeVenue::BitgetSpot:
    case ExchangeVenue::BitgetUsdtFutures:
    case ExchangeVenue::BitgetUsdcFutures:
    case ExchangeVenue::BitgetCoinFutures: return {"/api/v2/public/time", "/data/serverTime"};
    case ExchangeVenue::BinanceUsdm: return {"/fapi/v1/time", "/serverTime"};
    case ExchangeVenue::BinanceCoinm: return {"/dapi/v1/time", "/serverTime"};
  }
  // Reached only by a value outside the listed enumerators. Its empty pointer names the whole
  // reply, so the reply itself would have to be a positive whole number.
  return {};
}

// An array index of a JSON pointer: "0", or digits without a leading zero.
std::optional<std::size_t> pointer_index(std::string_view token) {
  if (token.empty() || (token.size() > 1 && token.front() == '0')) return std::nullopt;
  std::size_t i = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), i);
  // Parsing stops at the first character that is no digit, so the end check is what turns down
  // "1a"; a number too large for the index type shows up in the error code.
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return i;
}

// The value a JSON pointer names ("" the whole value, "/a/0/b" a path of keys and
// indices, "~1" and "~0" escaping "/" and "~"), or none.
const json::JsonValue* resolve_pointer(const json::JsonValue& root, std::string_view pointer) {
  if (pointer.empty()) return &root;
  if (pointer.front() != '/') return nullptr;
  const json::JsonValue* at = &root;
  std::size_t pos = 1;
  // One token per pass. For "/data/0/ts" the passes read "data", then "0", then "ts", where no
  // further slash is found and the value reached is returned.
  for (;;) {
    const std::size_t slash = pointer.find('/', pos);
    const std::string_view raw = pointer.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    std::string token;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // Escapes are undone in one pass from left to right, so "~01" becomes "~1" and not "/". A
      // tilde without 0 or 1 after it makes the whole pointer invalid.
      if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
        token.push_back(raw[i + 1] == '0' ? '~' : '/');
        ++i;
      } else if (raw[i] == '~') {
        return nullptr;
      } else {
        token.push_back(raw[i]);
      }
    }
    if (at->is_object()) {
      at = at->get(token);
    } else if (at->is_array()) {
      auto index = pointer_index(token);
      if (!index || *index >= at->as_array().size()) return nullptr;
      at = &at->as_array()[*index];
    } else {
      return nullptr;
    }
    // Must come before the return and the next pass, since a missing key leaves no value to step
    // into.
    if (!at) return nullptr;
    if (slash == std::string_view::npos) return at;
    pos = slash + 1;
  }
}

// A positive whole number: a JSON integer, or a text of an optional sign and digits.
bool plausible_server_time(const json::JsonValue* v) {
  if (!v) return false;
  switch (v->kind()) {
    case json::JsonKind::Unsigned:
      // The upper bound holds integers to the signed 64-bit range that the text form below is
      // parsed into.
      return v->as_u64() > 0 && v->as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    case json::JsonKind::String: {
      auto t = parse_i64_text(v->as_string());
      return t && *t > 0;
    }
    default: return false;
  }
}

}  // namespace

AsyncMarketResult<std::vector<SymbolInfo>> ExchangeAdapter::load_symbol_directory(RequestPriority p) const {
  std::vector<json::JsonValue> rows;
  // Relies on the Binance enumerators standing last in the enum. Their reply carries the
  // instruments in a member, while the others deliver the list directly, so both are brought to
  // the same rows here.
  if (venue_ >= ExchangeVenue::BinanceUsdm) {
    auto info = co_await get_exchange_json<ExchangeInfo>(exchange_instruments_path(venue_), {}, p);
    if (!info) co_return tl::unexpected(std::move(info.error()));
    rows = std::move(info->symbols);
  } else {
    auto list = co_await get_exchange_json<std::vector<json::JsonValue>>(exchange_instruments_path(venue_), {}, p);
    if (!list) co_return tl::unexpected(std::move(list.error()));
    rows = std::move(*list);
  }
  std::vector<SymbolInfo> out;
  out.reserve(rows.size());
  // A malformed or halted instrument is left out; it must not cost the whole list.
  for (const auto& row : rows)
    if (auto info = parse_exchange_instrument(venue_, row)) out.push_back(std::move(*info));
  co_return out;
}

AsyncMarketResult<std::vector<SymbolInfo>> ExchangeAdapter::search_symbols(std::string query, std::optional<Market> market,
                                                                        RequestPriority p) const {
  if (market && *market != Market::CRYPTO) co_return std::vector<SymbolInfo>{};
  // Checked before the directory is loaded, so a setup without a ranking function fails without a
  // request.
  if (!services_->rank_symbols) co_return tl::unexpected(MarketError::invalid_config(refusals::symbol_ranking()));
  auto directory = co_await load_symbol_directory(p);
  if (!directory) co_return tl::unexpected(std::move(directory.error()));
  co_return services_->rank_symbols(*directory, query);
}

AsyncMarketResult<Duration> ExchangeAdapter::probe_rest(RequestPriority p) const {
  const auto start = SteadyClock::now();
  // The clock is read when this is called, not here, so each return below reports the time
  // including its awaited request.
  const auto elapsed = [start] { return std::chrono::duration_cast<Duration>(SteadyClock::now() - start); };
  if (!official()) {
    // A user's server may not serve the time path; a directory load shows it answers.
    auto directory = co_await load_symbol_directory(p);
    if (!directory) co_return tl::unexpected(std::move(directory.error()));
    co_return elapsed();
  }
  const TimeEndpoint endpoint = time_endpoint(venue_);
  auto request = transport_.authorized_get(endpoint.path);
  if (!request) co_return tl::unexpected(std::move(request.error()));
  auto reply = co_await transport_.get_json(std::move(*request), p);
  if (!reply) co_return tl::unexpected(std::move(reply.error()));
  // A reply that parses as JSON is not enough: without a positive clock value at the pointer the
  // probe fails.
  if (!plausible_server_time(resolve_pointer(*reply, endpoint.pointer)))
    co_return tl::unexpected(MarketError::parse("Invalid market API time response"));
  co_return elapsed();
}

}  // namespace qx::adapters
