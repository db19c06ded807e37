#pragma once
// One pager for kline history: backward from an end, forward from a start, or a plan
// of fixed windows fetched in groups. The provider supplies the request of one page;
// the pager decides the sizes and order of the requests and when to stop.
//
//   BackwardPaging paging{.wanted = 2500, .page_size = 1000, .end = t};
//   auto pages = co_await page_backward(paging, [&](KlineAsk ask) { return one_page(ask); });
//   // asks 1000 ending at t, 1000 before the oldest bar, then 500; pages newest first

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "qx/adapters/market_types.hpp"

namespace qx::adapters {

// What one page request asks for: bars from `start` on (forward), or up to `end`
// (backward and windows), at most `limit` of them.
struct KlineAsk {
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
  std::uint64_t limit = 0;
  bool operator==(const KlineAsk&) const = default;
};

// One page: bars ascending, and the venue's closed flag per bar time where it has one.
struct KlinePage {
  std::vector<Bar> bars;
  std::map<std::int64_t, bool> closed;
};

// A page request of bars alone, as a page without closed flags.
AsyncMarketResult<KlinePage> kline_page_of(AsyncMarketResult<std::vector<Bar>> request);

using KlinePageFetch = std::function<AsyncMarketResult<KlinePage>(KlineAsk)>;
// The pages of a group of windows, all asked at once; one result per ask, in ask order.
using KlineGroupFetch = std::function<rt::Task<std::vector<MarketResult<std::vector<Bar>>>>(std::vector<KlineAsk>)>;

struct BackwardPaging {
  std::uint64_t wanted = 0;         // bars to collect, counted as the pages bring them
  std::uint64_t page_size = 0;      // the most one request asks for
  std::optional<std::int64_t> end;  // the first request's end; none: the newest bars
  // The next end is the oldest bar's time (the venue's end excludes it) rather than one before.
  bool end_exclusive = false;
  // A page whose oldest bar is not older than this, and after the first page not older
  // than the page before, means the venue ignored the end: paging stops there.
  std::optional<std::int64_t> first_stall_bound;
  bool keep_stalled_page = false;
  std::optional<std::int64_t> floor;  // no page is asked once one reaches this time
};

// The pages in request order (newest first). The first failure fails the whole call.
AsyncMarketResult<std::vector<KlinePage>> page_backward(BackwardPaging paging, KlinePageFetch fetch);

struct ForwardPaging {
  std::uint64_t wanted = 0;
  std::uint64_t page_size = 0;
  std::int64_t start = 0;
  std::optional<std::int64_t> end;  // sent with every request
  std::int64_t until = 0;           // no request starts after this time
};

// The bars of the pages in order; a page that ends before its start stops the paging
// and is left out.
AsyncMarketResult<std::vector<Bar>> page_forward(ForwardPaging paging, KlinePageFetch fetch);

struct WindowPaging {
  std::uint64_t wanted = 0;
  std::uint64_t page_size = 0;  // bars per window
  std::int64_t newest_end = 0;  // the first window's end
  std::int64_t step_ms = 0;     // one bar's length
  std::size_t group = 1;        // windows asked at once
};

// Windows of `page_size` bars ending at `newest_end`, then a window further back each,
// while their ends are positive; asked a group at a time. A short page ends the paging
// after its group. The bars in window order; the first failure in window order fails.
AsyncMarketResult<std::vector<Bar>> page_windows(WindowPaging paging, KlineGroupFetch fetch);

// The windows that page_windows asks for.
std::vector<KlineAsk> plan_kline_windows(const WindowPaging& paging);

}  // namespace qx::adapters
