#include "qx/runtime/wait_queue.hpp"

#include "qx/runtime/handoff.hpp"

#include <map>
#include <optional>
#include <unordered_set>
#include <vector>

#include <boost/asio/append.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qx::rt {

namespace asio = boost::asio;
using boost::system::error_code;
namespace {

// A parked coroutine's completion handler with its concrete type erased.
struct Completer {
  virtual ~Completer() = default;
  virtual void complete(error_code ec) = 0;
};

template <class H>
struct CompleterOf final : Completer {
  // The handoff keeps the waiter's context running while nothing else is queued on
  // it, so a wake-up from another thread finds it alive.
  explicit CompleterOf(H h) : done(std::move(h)) {}
  void complete(error_code ec) override { done.complete(ec); }
  rt::Handoff<H> done;
};

// The context a parked handler resumes on, to find the waiters of a stopping runtime.
template <class H>
const asio::execution_context* context_of(const H& handler) {
  auto ex = asio::get_associated_executor(handler);
  if (auto io = detail::plain_executor<asio::io_context::executor_type>(ex)) return &io->context();
  if (auto pool = detail::plain_executor<asio::thread_pool::executor_type>(ex)) return &pool->context();
  return nullptr;
}

// Every live queue. Leaked on purpose: queues owned by static objects may outlive it.
struct Registry {
  std::mutex m;
  std::unordered_set<void*> queues;
};
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

// `entries` is guarded by the owner's mutex for the wait protocol, and also by `m` so
// that a stopping runtime can take its waiters out without knowing the owner. Keyed by
// a rising id, so the first is the oldest, and a cancelled or chosen waiter is found
// without a walk past every other: thousands may wait on one gate.
struct WaitQueue::Impl {
  struct Entry {
    std::unique_ptr<Completer> handler;
    const asio::execution_context* context = nullptr;
  };
  std::mutex m;
  std::map<std::uint64_t, Entry> entries;
  std::uint64_t next_id = 1;

  static void complete(Entry e, error_code ec) { e.handler->complete(ec); }
  // Takes out the waiter parked under `id`, if it still is.
  std::optional<Entry> take(std::uint64_t id) {
    std::lock_guard lock(m);
    auto it = entries.find(id);
    if (it == entries.end()) return std::nullopt;
    Entry e = std::move(it->second);
    entries.erase(it);
    return e;
  }
};

WaitQueue::WaitQueue() : impl_(std::make_unique<Impl>()) {
  auto& r = registry();
  std::lock_guard lock(r.m);
  r.queues.insert(impl_.get());
}

WaitQueue::~WaitQueue() {
  {
    auto& r = registry();
    std::lock_guard lock(r.m);
    r.queues.erase(impl_.get());
  }
  std::map<std::uint64_t, Impl::Entry> entries;
  {
    std::lock_guard lock(impl_->m);
    entries.swap(impl_->entries);
  }
  for (auto& [id, e] : entries) Impl::complete(std::move(e), asio::error::operation_aborted);
}

std::size_t WaitQueue::drop_parked(const asio::execution_context& context) {
  std::vector<std::unique_ptr<Completer>> dropped;
  {
    auto& r = registry();
    std::lock_guard lock(r.m);
    for (void* q : r.queues) {
      auto* impl = static_cast<Impl*>(q);
      std::lock_guard entries_lock(impl->m);
      for (auto it = impl->entries.begin(); it != impl->entries.end();) {
        if (it->second.context != &context) {
          ++it;
          continue;
        }
        dropped.push_back(std::move(it->second.handler));
        it = impl->entries.erase(it);
      }
    }
  }
  // Outside every lock: a dropped frame may own queues, whose destructors register.
  const std::size_t n = dropped.size();
  dropped.clear();
  return n;
}

Task<void> WaitQueue::wait(std::mutex& m, std::function<bool()> ready) { return park(m, std::move(ready), nullptr); }

Task<void> WaitQueue::wait(std::mutex& m, std::function<bool()> ready, std::uint64_t& ticket) {
  return park(m, std::move(ready), &ticket);
}

Task<void> WaitQueue::park(std::mutex& m, std::function<bool()> ready, std::uint64_t* ticket) {
  Impl* impl = impl_.get();
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(error_code)>(
      [impl, &m, &ready, ticket](auto handler) {
        std::unique_lock lock(m);
        if (ready()) {
          lock.unlock();
          asio::post(asio::append(std::move(handler), error_code{}));
          return;
        }
        const std::uint64_t id = impl->next_id++;
        if (ticket) *ticket = id;
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          slot.assign([impl, &m, id](asio::cancellation_type) {
            std::unique_lock lock(m);
            auto e = impl->take(id);
            lock.unlock();
            if (e) Impl::complete(std::move(*e), asio::error::operation_aborted);
          });
        }
        using H = std::decay_t<decltype(handler)>;
        const auto* context = context_of(handler);
        std::lock_guard entries_lock(impl->m);
        impl->entries.emplace(id, Impl::Entry{std::make_unique<CompleterOf<H>>(std::move(handler)), context});
      },
      asio::use_awaitable);
}

bool WaitQueue::wake_one() {
  Impl::Entry e;
  {
    std::lock_guard lock(impl_->m);
    if (impl_->entries.empty()) return false;
    auto first = impl_->entries.begin();
    e = std::move(first->second);
    impl_->entries.erase(first);
  }
  Impl::complete(std::move(e), error_code{});
  return true;
}

bool WaitQueue::wake(std::uint64_t ticket) {
  auto e = impl_->take(ticket);
  if (!e) return false;
  Impl::complete(std::move(*e), error_code{});
  return true;
}

void WaitQueue::wake_all() {
  std::map<std::uint64_t, Impl::Entry> entries;
  {
    std::lock_guard lock(impl_->m);
    entries.swap(impl_->entries);
  }
  for (auto& [id, e] : entries) Impl::complete(std::move(e), error_code{});
}

std::size_t WaitQueue::size() const {
  std::lock_guard lock(impl_->m);
  return impl_->entries.size();
}

}  // namespace qx::rt
