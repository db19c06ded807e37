#include "qx/runtime/wait_queue.hpp"

#include "qx/runtime/handoff.hpp"

#include <boost/asio/append.hpp>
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

}  // namespace

struct WaitQueue::Impl {
  struct Entry {
    std::uint64_t id;
    std::unique_ptr<Completer> handler;
  };
  std::deque<Entry> entries;
  std::uint64_t next_id = 1;

  static void complete(Entry e, error_code ec) { e.handler->complete(ec); }
};

WaitQueue::WaitQueue() : impl_(std::make_unique<Impl>()) {}

WaitQueue::~WaitQueue() {
  auto entries = std::move(impl_->entries);
  for (auto& e : entries) Impl::complete(std::move(e), asio::error::operation_aborted);
}

Task<void> WaitQueue::wait(std::mutex& m, std::function<bool()> ready) {
  Impl* impl = impl_.get();
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(error_code)>(
      [impl, &m, &ready](auto handler) {
        std::unique_lock lock(m);
        if (ready()) {
          lock.unlock();
          asio::post(asio::append(std::move(handler), error_code{}));
          return;
        }
        const std::uint64_t id = impl->next_id++;
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          slot.assign([impl, &m, id](asio::cancellation_type) {
            std::unique_lock lock(m);
            for (auto it = impl->entries.begin(); it != impl->entries.end(); ++it) {
              if (it->id != id) continue;
              Impl::Entry e = std::move(*it);
              impl->entries.erase(it);
              lock.unlock();
              Impl::complete(std::move(e), asio::error::operation_aborted);
              return;
            }
          });
        }
        using H = std::decay_t<decltype(handler)>;
        impl->entries.push_back(Impl::Entry{id, std::make_unique<CompleterOf<H>>(std::move(handler))});
      },
      asio::use_awaitable);
}

bool WaitQueue::wake_one() {
  if (impl_->entries.empty()) return false;
  Impl::Entry e = std::move(impl_->entries.front());
  impl_->entries.pop_front();
  Impl::complete(std::move(e), error_code{});
  return true;
}

void WaitQueue::wake_all() {
  auto entries = std::move(impl_->entries);
  impl_->entries.clear();
  for (auto& e : entries) Impl::complete(std::move(e), error_code{});
}

std::size_t WaitQueue::size() const { return impl_->entries.size(); }

}  // namespace qx::rt
