/*
 * Collects bars from venues that cap how many they return per request, calling a supplied fetch
 * until enough are in hand or the venue has no more. Paging backward moves the end below the
 * oldest bar received, paging forward moves the start past the newest, and window paging works out
 * its requests beforehand so they can be fetched in groups. A failed page ends the call with its
 * error, and the bars gathered so far are not returned.
 */
#include "qx/adapters/kline_pager.hpp"

#include <algorithm>
#include <utility>

#include "qx/math/time_arith.hpp"

namespace qx::adapters {

AsyncMarketResult<KlinePage> kline_page_of(AsyncMarketResult<std::vector<Bar>> request) {
  auto bars = co_await std::move(request);
  if (!bars) co_return tl::unexpected(std::move(bars.error()));
  co_return KlinePage{std::move(*bars), {}};
}

// Pages come back newest first, but each page must itself run oldest to newest, since its front is
// read as its oldest time. With `wanted` 500 and `page_size` 200, full pages lead to asks of 200,
// 200 and 100.
AsyncMarketResult<std::vector<KlinePage>> page_backward(BackwardPaging paging, KlinePageFetch fetch) {
  std::vector<KlinePage> pages;
  std::uint64_t collected = 0;
  std::optional<std::int64_t> end = paging.end;
  std::optional<std::int64_t> stall_bound = paging.first_stall_bound;
  while (collected < paging.wanted) {
    const std::uint64_t asked = std::min<std::uint64_t>(paging.wanted - collected, paging.page_size);
    auto page = co_await fetch(KlineAsk{std::nullopt, end, asked});
    if (!page) co_return tl::unexpected(std::move(page.error()));
    if (page->bars.empty()) break;
    const std::int64_t oldest = page->bars.front().time;
    const std::size_t size = page->bars.size();
    // A venue that ignores the end hands the same bars back forever.
    const bool stalled = stall_bound && oldest >= *stall_bound;
    // A stalled page that is kept is also the last one, and it may repeat bars already collected.
    if (stalled && !paging.keep_stalled_page) break;
    collected += size;
    pages.push_back(std::move(*page));
    if (stalled || size < asked) break;
    if (paging.floor && oldest <= *paging.floor) break;
    stall_bound = oldest;
    // An inclusive end must step one below the oldest bar, or that bar would come back in the next
    // page; an exclusive end already leaves it out.
    end = paging.end_exclusive ? oldest : math::sat_sub(oldest, 1);
  }
  co_return pages;
}

AsyncMarketResult<std::vector<Bar>> page_forward(ForwardPaging paging, KlinePageFetch fetch) {
  std::vector<Bar> bars;
  std::int64_t next = paging.start;
  while (bars.size() < paging.wanted && next <= paging.until) {
    const std::uint64_t asked = std::min<std::uint64_t>(paging.wanted - bars.size(), paging.page_size);
    auto page = co_await fetch(KlineAsk{next, paging.end, asked});
    if (!page) co_return tl::unexpected(std::move(page.error()));
    if (page->bars.empty()) break;
    // A venue that answers with older bars than asked would loop forever.
    if (page->bars.back().time < next) break;
    // Saturating, so a bar at the largest time cannot wrap `next` round to the far past.
    next = math::sat_add(page->bars.back().time, 1);
    const bool short_page = page->bars.size() < asked;
    bars.insert(bars.end(), page->bars.begin(), page->bars.end());
    if (short_page) break;
  }
  co_return bars;
}

// Windows run from newest to oldest. For `wanted` 450, `page_size` 200 and `step_ms` 60000 there
// are (450 + 199) / 200 = 3 windows, ending 0, 12000000 and 24000000 ms before `newest_end`, with
// limits 200, 200 and 50.
std::vector<KlineAsk> plan_kline_windows(const WindowPaging& paging) {
  const std::uint64_t size = std::max<std::uint64_t>(paging.page_size, 1);
  const std::uint64_t count = (paging.wanted + size - 1) / size;
  std::vector<KlineAsk> windows;
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::int64_t back = math::sat_mul(static_cast<std::int64_t>(k * size), paging.step_ms);
    const std::int64_t window_end = math::sat_sub(paging.newest_end, back);
    if (window_end <= 0) break;
    windows.push_back(KlineAsk{std::nullopt, window_end, std::min<std::uint64_t>(paging.wanted - size * k, size)});
  }
  return windows;
}

AsyncMarketResult<std::vector<Bar>> page_windows(WindowPaging paging, KlineGroupFetch fetch) {
  const std::vector<KlineAsk> windows = plan_kline_windows(paging);
  // A group of 0 would leave `first` where it is and repeat the loop forever.
  const std::size_t group_size = std::max<std::size_t>(paging.group, 1);
  std::vector<Bar> bars;
  bars.reserve(paging.wanted);
  for (std::size_t first = 0; first < windows.size(); first += group_size) {
    const std::size_t last = std::min(windows.size(), first + group_size);
    std::vector<KlineAsk> group(windows.begin() + static_cast<std::ptrdiff_t>(first),
                                windows.begin() + static_cast<std::ptrdiff_t>(last));
    auto pages = co_await fetch(group);
    bool short_page = false;
    // Results are matched to asks by index, so `fetch` must answer in the order of `group`, with
    // no more results than asks. The rest of a group is still appended after a short page; only
    // later groups are skipped.
    for (std::size_t i = 0; i < pages.size(); ++i) {
      if (!pages[i]) co_return tl::unexpected(std::move(pages[i].error()));
      if (pages[i]->size() < group[i].limit) short_page = true;
      bars.insert(bars.end(), pages[i]->begin(), pages[i]->end());
    }
    // A short page means the venue's history ended there; older windows would be empty.
    if (short_page) break;
  }
  co_return bars;
}

}  // namespace qx::adapters
