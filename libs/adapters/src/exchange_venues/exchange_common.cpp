#include "qx/adapters/exchange_venues/exchange_common.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "qx/adapters/transport/http.hpp"
#include "qx/model/ascii_text.hpp"
#include "qx/model/refusals.hpp"
#include "qx/model/unicode_text.hpp"

namespace qx::adapters {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A letter or digit in the Unicode sense: the Alphabetic property, or a numeric
// general category (decimal digits, letter numbers, other numbers).
bool is_alphanumeric_point(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto cat = u_charType(c);
  return cat == U_DECIMAL_DIGIT_NUMBER || cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER;
}

}  // namespace

bool is_alphanumeric_code(std::string_view code) {
  if (code.empty()) return false;
  const auto* s = reinterpret_cast<const std::uint8_t*>(code.data());
  const auto n = static_cast<std::int32_t>(code.size());
  std::int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0 || !is_alphanumeric_point(c)) return false;
  }
  return true;
}

std::string normalize_symbol_code(std::string_view code) {
  return unicode::to_upper(unicode::trim_white_space(code));
}

tl::expected<double, DecimalError> parse_decimal_f64(std::string_view text) {
  if (text.empty()) return tl::unexpected(DecimalError::empty());
  const auto invalid = [] { return tl::unexpected(DecimalError::invalid()); };
  std::string_view body = text;
  bool negative = false;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return invalid();
  if (ascii::iequals(body, "inf") || ascii::iequals(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (ascii::iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // digits [ "." digits ] [ ("e" | "E") [sign] digits ], with a digit before or after
  // the point. std::from_chars alone would accept "nan(...)" and refuse "+1".
  std::size_t i = 0;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return invalid();
  std::int64_t exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) exp_negative = body[i++] == '-';
    std::size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) {
      if (exponent < 100000) exponent = exponent * 10 + (body[i] - '0');
      ++i, ++exp_digits;
    }
    if (exp_digits == 0) return invalid();
    if (exp_negative) exponent = -exponent;
  }
  if (i != body.size()) return invalid();

  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too large becomes infinity and too small zero, as a correctly rounded reader gives.
    std::int64_t magnitude = exponent;
    std::size_t k = 0;
    while (k < body.size() && (body[k] == '0' || body[k] == '.')) ++k;
    if (k < body.size() && is_digit(body[k])) {
      const std::size_t point = body.find('.');
      const std::size_t int_end = point == std::string_view::npos ? int_digits : point;
      magnitude += static_cast<std::int64_t>(int_end) - static_cast<std::int64_t>(k);
    }
    value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return invalid();
  }
  return negative ? -value : value;
}

std::optional<double> parse_finite_f64(std::string_view text) {
  auto v = parse_decimal_f64(text);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return *v;
}

std::optional<std::int64_t> parse_i64_text(std::string_view text) {
  // from_chars takes "-" but not "+", so the "+" is dropped and "-" kept.
  std::string_view number = text;
  std::size_t first = 0;
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  else if (!number.empty() && number.front() == '-') first = 1;
  if (number.size() <= first) return std::nullopt;
  for (std::size_t i = first; i < number.size(); ++i)
    if (!is_digit(number[i])) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return v;
}

Refusal refused_status_text(std::uint16_t status) {
  if (status >= 500) return refusals::http_server_error(status_with_reason(status));
  return refusals::http_client_error(status_with_reason(status));
}

std::string body_decode_text(const json::ReadError& e) { return "error decoding response body: " + e.text(); }

Volume24h split_volume_24h(const StreamVenue& venue, const SymbolId& symbol, std::optional<double> raw_base,
                           std::optional<double> raw_quote) {
  const auto usable = [](std::optional<double> v) -> std::optional<double> {
    if (!v || !std::isfinite(*v) || *v < 0) return std::nullopt;
    return *v + 0.0;  // a negative zero counts as zero
  };
  const bool contracts = venue.kind == StreamVenue::Kind::BinanceCoin ||
                         (venue.kind == StreamVenue::Kind::Okx && symbol.exchange != "OKX");
  if (contracts) return Volume24h{usable(raw_quote), std::nullopt, usable(raw_base)};
  return Volume24h{usable(raw_base), usable(raw_quote), std::nullopt};
}

void prune_expired_entries(ExpiryMap& map, std::int64_t now) {
  std::erase_if(map, [now](const auto& entry) { return entry.second <= now; });
}

}  // namespace qx::adapters
