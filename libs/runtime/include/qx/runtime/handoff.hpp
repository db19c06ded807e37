#pragma once
// Completing an asynchronous operation from another thread (a blocking-pool thread, a
// transfer thread, a waker on another strand).
//
// The caller's executor is usually a strand, and destroying the last copy of a strand
// touches its context. If the completing thread still held such a copy when the caller's
// context finished and was destroyed, that destruction would touch freed memory. So the
// handoff keeps the context itself busy through its plain executor (a bare pointer),
// drops every copy of the handler and its executor while that work is held, and only
// then releases the work.

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace qx::rt {

namespace detail {

// The context's plain executor behind an executor or a strand of one, if it is an
// io_context or a thread pool.
template <class Plain>
std::optional<Plain> plain_executor(const boost::asio::any_io_executor& ex) {
  if (auto* p = ex.target<Plain>()) return *p;
  if (auto* s = ex.target<boost::asio::strand<Plain>>()) return s->get_inner_executor();
  if (auto* s = ex.target<boost::asio::strand<boost::asio::any_io_executor>>())
    return plain_executor<Plain>(s->get_inner_executor());
  return std::nullopt;
}

template <class Plain, class E>
std::optional<Plain> plain_executor(const E& ex) {
  if constexpr (std::is_same_v<E, Plain>) return ex;
  else if constexpr (std::is_convertible_v<E, boost::asio::any_io_executor>)
    return plain_executor<Plain>(boost::asio::any_io_executor(ex));
  else return std::nullopt;
}

}  // namespace detail

template <class H>
class Handoff {
 public:
  explicit Handoff(H handler) : handler_(std::move(handler)) {
    auto ex = boost::asio::get_associated_executor(*handler_);
    if (auto io = detail::plain_executor<boost::asio::io_context::executor_type>(ex))
      work_.template emplace<IoWork>(*io);
    else if (auto pool = detail::plain_executor<boost::asio::thread_pool::executor_type>(ex))
      work_.template emplace<PoolWork>(*pool);
    else
      work_.template emplace<AnyWork>(boost::asio::make_work_guard(*handler_));
  }
  Handoff(Handoff&&) = default;
  Handoff& operator=(Handoff&&) = default;

  // Posts the handler with `args` to its own executor. Call once.
  template <class... A>
  void complete(A&&... args) {
    {
      H h = std::move(*handler_);
      handler_.reset();
      boost::asio::post(boost::asio::append(std::move(h), std::forward<A>(args)...));
    }
    work_ = std::monostate{};
  }

 private:
  using IoWork = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  using PoolWork = boost::asio::executor_work_guard<boost::asio::thread_pool::executor_type>;
  using AnyWork = decltype(boost::asio::make_work_guard(std::declval<H&>()));

  std::optional<H> handler_;
  std::variant<std::monostate, IoWork, PoolWork, AnyWork> work_;
};

}  // namespace qx::rt
