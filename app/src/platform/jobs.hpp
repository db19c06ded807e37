#pragma once
// Blocking work of asynchronous commands: each store call or long computation runs as
// one job on the blocking pool, owning its inputs, awaited by the task that spawned it.
// A job that throws reaches the awaiting task as a JobError carrying the runtime's join
// failure text ("task 7 panicked with message \"…\""), never as a crash of a pool thread.

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

#include "qx/model/refusal.hpp"

#include "qx/runtime/spawn.hpp"

namespace qx::platform {

enum class JoinFailure { Cancelled, Panicked };

// "task N was cancelled", "task N panicked", "task N panicked with message \"…\"".
std::string join_failure_text(std::uint64_t task_id, JoinFailure kind,
                              std::optional<std::string_view> message = std::nullopt);

std::uint64_t next_job_id();

// Why a job gave no value. Its message() is the join failure's text, which the area
// errors above carry on as their own. A job that was posted always runs to its end, so
// a throw is the one way it fails.
struct JobError {
  enum class Kind : std::uint8_t {
    Panicked,  // the job threw
  };

  Kind kind = Kind::Panicked;
  std::string text;

  const std::string& message() const { return text; }
  // A job's failure is not one of our sentences: a page shows its general text.
  Refusal refusal() const { return text; }

  static JobError panicked(std::string t) { return {Kind::Panicked, std::move(t)}; }

  bool operator==(const JobError&) const = default;
};

template <class R>
using JobResult = tl::expected<R, JobError>;

namespace detail {
template <class F>
struct GuardedJob {
  F fn;
  std::uint64_t id;
  using R = std::invoke_result_t<F&>;
  JobResult<R> operator()() {
    try {
      return JobResult<R>(fn());
    } catch (const std::exception& e) {
      return tl::unexpected(
          JobError::panicked(join_failure_text(id, JoinFailure::Panicked, std::string_view(e.what()))));
    } catch (...) {
      return tl::unexpected(JobError::panicked(join_failure_text(id, JoinFailure::Panicked)));
    }
  }
};
}  // namespace detail

// Runs `f` once on the pool. Not a coroutine itself: GCC 12 mishandles closure-typed
// coroutine parameters, so the closure travels inside the pool's own initiation.
template <class F>
rt::Task<JobResult<std::invoke_result_t<F&>>> run_job(rt::BlockingPool& pool, F f) {
  return pool.run(detail::GuardedJob<F>{std::move(f), next_job_id()});
}

// The count a command may allocate for: at most `max`, so that a huge number from the
// page cannot make the core reserve memory it never needed.
inline std::uint64_t clamp_count(std::uint64_t requested, std::uint64_t max) { return requested < max ? requested : max; }

}  // namespace qx::platform
