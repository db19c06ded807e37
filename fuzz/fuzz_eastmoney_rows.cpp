// The A-share kline reply and row reader on arbitrary bytes: never crash; a refusal is a
// parse error naming the reply's fault or the row; what reads is a strictly ascending
// list of valid bars. The first byte picks the kline code the rows are read for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "qx/adapters/eastmoney/eastmoney_cn_klines.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_bars(const std::vector<qx::Bar>& bars) {
  for (std::size_t i = 0; i < bars.size(); ++i) {
    check(bars[i].is_valid());
    if (i) check(bars[i - 1].time < bars[i].time);
  }
}

void check_error(const qx::adapters::MarketError& e) {
  check(e.kind == qx::adapters::MarketErrorKind::Parse);
  check(e.text.rfind("invalid EastMoney OHLCV row: ", 0) == 0 || e.text.rfind("Invalid market data (", 0) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::uint32_t kCodes[] = {1, 5, 15, 30, 60, 101, 102, 103};
  const std::uint32_t klt = kCodes[data[0] % 8];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  // The bytes as a whole reply.
  if (auto answer = qx::adapters::parse_em_cn_kline_body(text, klt)) {
    check_bars(answer->bars);
    check(answer->decimals <= 8);
  } else {
    check_error(answer.error());
  }

  // The bytes as rows, one per line.
  std::vector<std::string> rows;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    rows.emplace_back(text.substr(start, end - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (auto bars = qx::adapters::parse_em_cn_kline_rows(rows, klt)) check_bars(*bars);
  else check_error(bars.error());
  return 0;
}
