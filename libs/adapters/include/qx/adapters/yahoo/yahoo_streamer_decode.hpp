#pragma once
// One push of the Yahoo quote streamer: base64 text carrying a protocol-buffer quote.
// The session base64-decodes the text (`decode_base64_lenient`) and hands the bytes
// here; a rejected push is simply dropped, so nothing here produces error text.
//
//   auto bytes = decode_base64_lenient("CgRhYXBsFQCAPUM=");
//   auto quote = decode_streamer_message(*bytes);   // AAPL at 189.5, stamped now
//
// Prices arrive as 32-bit floats; they are widened through their shortest decimal so
// that 188.91 on the wire becomes the double nearest 188.91, not 188.91000366210938.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qx::adapters {

struct StreamerQuote {
  std::string symbol;                         // trimmed, ASCII letters upper-cased, never empty
  double price = 0;                           // finite and above zero
  std::int64_t time = 0;                      // Unix ms; the receive time when the push has none
  std::optional<std::uint32_t> market_hours;  // 0 pre, 1 regular, 2 post, 3 and 4 outside trading
  std::optional<double> change_percent;
  std::optional<double> day_volume;           // whole shares, never negative
  std::optional<double> change;
};

// One base-128 varint at `pos`; advances past it. Ten bytes at most, the tenth giving
// only bit 63.
std::optional<std::uint64_t> read_streamer_varint(std::string_view bytes, std::size_t& pos);
// Four little-endian bytes at `pos` as a binary32, widened decimal-faithfully; `pos`
// moves by 4 only on success.
std::optional<double> read_streamer_float(std::string_view bytes, std::size_t& pos);
// The quote of one push, or none when it is malformed or lacks a symbol or a price.
// `now_ms` stamps pushes without a plausible time.
std::optional<StreamerQuote> decode_streamer_message(std::string_view bytes, std::int64_t now_ms);
std::optional<StreamerQuote> decode_streamer_message(std::string_view bytes);

}  // namespace qx::adapters
