#include "qx/adapters/yahoo/yahoo_streamer_decode.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "qx/model/ascii_text.hpp"
#include "qx/model/symbol.hpp"
#include "qx/model/unicode_text.hpp"

namespace qx::adapters {

namespace {

// Field numbers of a streamer push that carry something we keep.
constexpr std::uint64_t kSymbolField = 1;
constexpr std::uint64_t kPriceField = 2;
constexpr std::uint64_t kTimeField = 3;
constexpr std::uint64_t kMarketHoursField = 7;
constexpr std::uint64_t kChangePercentField = 8;
constexpr std::uint64_t kDayVolumeField = 9;
constexpr std::uint64_t kChangeField = 12;

constexpr std::uint64_t kVarint = 0;
constexpr std::uint64_t kFixed64 = 1;
constexpr std::uint64_t kLengthDelimited = 2;
constexpr std::uint64_t kFixed32 = 5;

// Below this a time is neither plausible seconds nor milliseconds of our era.
constexpr std::int64_t kSecondsFloor = 1'000'000'000;
constexpr std::int64_t kMillisecondsFloor = 10'000'000'000;

// Moves `pos` by `n` unless that passes the end; compared without wrap-around, so a
// length near 2^64 cannot bring the position back into the buffer.
bool skip(std::string_view bytes, std::size_t& pos, std::uint64_t n) {
  if (n > bytes.size() - pos) return false;
  pos += static_cast<std::size_t>(n);
  return true;
}

std::int64_t zigzag(std::uint64_t v) {
  return static_cast<std::int64_t>((v >> 1) ^ (0 - (v & 1)));
}

}  // namespace

std::optional<std::uint64_t> read_streamer_varint(std::string_view bytes, std::size_t& pos) {
  std::uint64_t value = 0;
  std::size_t at = pos;
  for (int k = 0; k < 10; ++k) {
    if (at >= bytes.size()) return std::nullopt;
    const auto b = static_cast<std::uint8_t>(bytes[at++]);
    if (k == 9) {
      // The tenth byte has room for bit 63 only; a continuation there is malformed.
      if (b & 0x80) return std::nullopt;
      value |= static_cast<std::uint64_t>(b & 0x01) << 63;
      pos = at;
      return value;
    }
    value |= static_cast<std::uint64_t>(b & 0x7f) << (7 * k);
    if (!(b & 0x80)) {
      pos = at;
      return value;
    }
  }
  return std::nullopt;
}

std::optional<double> read_streamer_float(std::string_view bytes, std::size_t& pos) {
  if (pos > bytes.size() || bytes.size() - pos < 4) return std::nullopt;
  std::uint32_t raw = 0;
  for (int i = 3; i >= 0; --i) raw = (raw << 8) | static_cast<std::uint8_t>(bytes[pos + static_cast<std::size_t>(i)]);
  float x = 0;
  std::memcpy(&x, &raw, sizeof x);
  pos += 4;
  if (!std::isfinite(x)) return static_cast<double>(x);
  // The shortest decimal that names this binary32 is what the publisher meant; read as
  // a double it gives the double nearest that decimal.
  char text[64];
  auto written = std::to_chars(text, text + sizeof text, x, std::chars_format::scientific);
  if (written.ec != std::errc()) return static_cast<double>(x);
  double widened = 0;
  auto parsed = std::from_chars(text, written.ptr, widened);
  if (parsed.ec != std::errc() || parsed.ptr != written.ptr) return static_cast<double>(x);
  return widened;
}

namespace {

// What a push has said so far; it becomes a quote only once the whole push is read.
struct PushFields {
  std::optional<std::string> symbol;
  std::optional<double> price;
  std::optional<std::int64_t> raw_time;
  StreamerQuote out;
};

enum class FieldRead { kKept, kNotKept, kMalformed };

bool read_symbol(std::string_view bytes, std::size_t& pos, std::optional<std::string>& symbol) {
  auto len = read_streamer_varint(bytes, pos);
  if (!len || *len > bytes.size() - pos) return false;
  const std::string_view text = bytes.substr(pos, static_cast<std::size_t>(*len));
  pos += static_cast<std::size_t>(*len);
  // A code that is not UTF-8 cannot name anything we subscribed; it also voids an
  // earlier code, since the push no longer says which instrument it is about.
  if (unicode::is_well_formed_utf8(text)) {
    symbol = ascii::to_upper(unicode::trim_white_space(text));
  } else {
    symbol.reset();
  }
  return true;
}

// Publishers send the time zigzag-encoded or plain, in seconds or milliseconds.
std::int64_t push_time(std::uint64_t v) {
  const std::int64_t z = zigzag(v);
  if (z > kSecondsFloor) return z;
  if (v > static_cast<std::uint64_t>(kSecondsFloor)) return static_cast<std::int64_t>(v);
  return z;
}

// Reads the value of a field we keep into `push`; any other field is left for the
// caller to skip.
FieldRead read_kept_field(std::string_view bytes, std::size_t& pos, std::uint64_t field, std::uint64_t wire,
                          PushFields& push) {
  if (field == kSymbolField && wire == kLengthDelimited) {
    return read_symbol(bytes, pos, push.symbol) ? FieldRead::kKept : FieldRead::kMalformed;
  }
  if ((field == kPriceField || field == kChangePercentField || field == kChangeField) && wire == kFixed32) {
    // A cut-off float only loses its own value; the bytes after the key are read on.
    auto value = read_streamer_float(bytes, pos);
    std::optional<double>& slot =
        field == kPriceField ? push.price : (field == kChangePercentField ? push.out.change_percent : push.out.change);
    slot = value;
    return FieldRead::kKept;
  }
  if (wire != kVarint || (field != kTimeField && field != kDayVolumeField && field != kMarketHoursField)) {
    return FieldRead::kNotKept;
  }
  auto v = read_streamer_varint(bytes, pos);
  if (!v) return FieldRead::kMalformed;
  if (field == kTimeField) {
    push.raw_time = push_time(*v);
  } else if (field == kDayVolumeField) {
    // Odd means a negative zigzag value, which no traded volume can be.
    if ((*v & 1) == 0) push.out.day_volume = static_cast<double>(*v >> 1);
  } else {
    push.out.market_hours = static_cast<std::uint32_t>(*v & 0xffffffffu);
  }
  return FieldRead::kKept;
}

bool skip_field(std::string_view bytes, std::size_t& pos, std::uint64_t wire) {
  switch (wire) {
    case kVarint:
      return read_streamer_varint(bytes, pos).has_value();
    case kFixed64:
      return skip(bytes, pos, 8);
    case kLengthDelimited: {
      auto len = read_streamer_varint(bytes, pos);
      return len && skip(bytes, pos, *len);
    }
    case kFixed32:
      return skip(bytes, pos, 4);
    default:
      // Groups (3, 4) and the unassigned types (6, 7) have no length we could trust.
      return false;
  }
}

std::optional<StreamerQuote> finish_quote(PushFields& push, std::int64_t now_ms) {
  if (!push.symbol || push.symbol->empty()) return std::nullopt;
  if (!push.price || !std::isfinite(*push.price) || !(*push.price > 0)) return std::nullopt;
  StreamerQuote& out = push.out;
  out.symbol = std::move(*push.symbol);
  out.price = *push.price;
  const std::int64_t now = now_ms < 0 ? 0 : now_ms;
  if (push.raw_time && *push.raw_time > kMillisecondsFloor) {
    out.time = *push.raw_time;
  } else if (push.raw_time && *push.raw_time > kSecondsFloor) {
    out.time = *push.raw_time * 1000;
  } else {
    out.time = now;
  }
  return std::move(out);
}

}  // namespace

std::optional<StreamerQuote> decode_streamer_message(std::string_view bytes) {
  return decode_streamer_message(bytes, now_epoch_ms());
}

std::optional<StreamerQuote> decode_streamer_message(std::string_view bytes, std::int64_t now_ms) {
  PushFields push;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    auto key = read_streamer_varint(bytes, pos);
    if (!key) return std::nullopt;
    const std::uint64_t field = *key >> 3;
    const std::uint64_t wire = *key & 7;
    switch (read_kept_field(bytes, pos, field, wire, push)) {
      case FieldRead::kKept:
        break;
      case FieldRead::kNotKept:
        if (!skip_field(bytes, pos, wire)) return std::nullopt;
        break;
      case FieldRead::kMalformed:
        return std::nullopt;
    }
  }
  return finish_quote(push, now_ms);
}

}  // namespace qx::adapters
