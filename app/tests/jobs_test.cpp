#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "platform/jobs.hpp"
#include "platform/runtime.hpp"

namespace qx::app {
namespace {

// Runs `task` on the runtime and waits for its result on this thread.
template <class T>
T block_on(platform::Runtime& rt, rt::Task<T> task) {
  std::promise<T> p;
  auto f = p.get_future();
  rt.spawn_detached([](rt::Task<T> t, std::promise<T>* out) -> rt::Task<void> {
    out->set_value(co_await std::move(t));
  }(std::move(task), &p));
  return f.get();
}

TEST(BlockingJobs, ReturnTheirValueOrTheJoinFailureText) {
  platform::Runtime rt(1, 2);
  auto ok = block_on(rt, platform::run_job(rt.blocking(), [] { return 41 + 1; }));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 42);

  auto thrown = block_on(rt, platform::run_job(rt.blocking(), []() -> int { throw std::runtime_error("disk \"gone\""); }));
  ASSERT_FALSE(thrown.has_value());
  // "task <id> panicked with message "<escaped message>""
  EXPECT_EQ(thrown.error().kind, platform::JobError::Kind::Panicked);
  const std::string& text = thrown.error().message();
  EXPECT_EQ(text.rfind("task ", 0), 0u);
  EXPECT_NE(text.find(" panicked with message \"disk \\\"gone\\\"\""), std::string::npos) << text;

  auto odd = block_on(rt, platform::run_job(rt.blocking(), []() -> int { throw 7; }));
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error().message().substr(odd.error().message().size() - 9), " panicked");
}

// What a job was handed is gone by the time its task goes on: a command that gives
// freed memory back once it is done (a large import) must find its input freed, even
// when freeing it takes a while.
TEST(BlockingJobs, LetGoOfTheirInputsBeforeTheirTaskGoesOn) {
  platform::Runtime rt(1, 2);
  std::atomic<bool> released{false};
  struct SlowToFree {
    std::atomic<bool>* released;
    explicit SlowToFree(std::atomic<bool>* r) : released(r) {}
    SlowToFree(SlowToFree&& o) noexcept : released(std::exchange(o.released, nullptr)) {}
    ~SlowToFree() {
      if (!released) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      released->store(true);
    }
  };
  auto job = [input = SlowToFree(&released)] { return input.released != nullptr; };
  auto ran = block_on(rt, platform::run_job(rt.blocking(), std::move(job)));
  ASSERT_TRUE(ran.has_value());
  EXPECT_TRUE(*ran);
  EXPECT_TRUE(released.load());
}

TEST(BlockingJobs, JoinFailureTexts) {
  EXPECT_EQ(platform::join_failure_text(12, platform::JoinFailure::Cancelled), "task 12 was cancelled");
  EXPECT_EQ(platform::join_failure_text(12, platform::JoinFailure::Panicked), "task 12 panicked");
  EXPECT_EQ(platform::join_failure_text(3, platform::JoinFailure::Panicked, std::string_view("a\nb")), "task 3 panicked with message \"a\\nb\"");
}

TEST(BlockingJobs, CountsFromThePageAreClampedBeforeAllocating) {
  EXPECT_EQ(platform::clamp_count(5, 100), 5u);
  EXPECT_EQ(platform::clamp_count(UINT64_MAX, 100), 100u);
}

}  // namespace
}  // namespace qx::app
