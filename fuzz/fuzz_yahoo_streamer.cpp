// The quote-streamer push reader on arbitrary bytes (as they are, and read as base64
// text first): never crash, never read past the end, and whatever it accepts carries a
// non-empty upper-case code, a finite positive price, a positive time and a volume that
// is a whole, non-negative number.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qx/adapters/transport/base64.hpp"
#include "qx/adapters/yahoo/yahoo_streamer_decode.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_push(std::string_view bytes) {
  constexpr std::int64_t kNow = 1'700'000'000'000;
  auto q = qx::adapters::decode_streamer_message(bytes, kNow);
  if (q) {
    check(!q->symbol.empty());
    for (char c : q->symbol) check(!(c >= 'a' && c <= 'z'));
    check(std::isfinite(q->price) && q->price > 0);
    check(q->time > 0);
    if (q->day_volume) check(*q->day_volume >= 0 && std::floor(*q->day_volume) == *q->day_volume);
  }
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t before = pos;
    auto v = qx::adapters::read_streamer_varint(bytes, pos);
    check(pos <= bytes.size());
    if (!v) {
      check(pos == before);
      break;
    }
    check(pos > before && pos - before <= 10);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_push(bytes);
  if (auto decoded = qx::adapters::decode_base64_lenient(bytes)) check_push(*decoded);
  return 0;
}
