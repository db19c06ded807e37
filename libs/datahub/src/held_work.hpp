#pragma once
// A HeldGate holder handing its upstream work to the gate (see HeldGate in flights.hpp).
//
//   auto done = co_await run_held(*gate, std::move(*permit), hub, verify_and_store(hub, ...));
//   if (!done) ...   // the work was cancelled before it answered
//
// Includes Asio: only the .cpp files whose gates hold work take it.

#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "qx/datahub/flights.hpp"
#include "qx/runtime/spawn.hpp"
#include "qx/runtime/sync.hpp"

namespace qx {

namespace held_work_detail {

template <class T>
rt::Task<void> answer_when_done(std::shared_ptr<const void> keep, rt::Task<T> work, rt::Permit permit,
                                rt::OneshotSender<T> answer) {
  auto done = co_await std::move(work);
  answer.send(std::move(done));
  permit.release();
}

}  // namespace held_work_detail

// Runs `work` as the gate's own task, which holds the gate's permit and `keep` (what the
// work runs on) until it ends, and answers what the work answers while this caller still
// waits for it; none when the work was cancelled before it answered.
template <class T>
rt::Task<std::optional<T>> run_held(HeldGate& gate, rt::Permit permit, std::shared_ptr<const void> keep,
                                    rt::Task<T> work) {
  auto channel = rt::oneshot<T>();
  auto executor = co_await boost::asio::this_coro::executor;
  gate.hold_work(rt::spawn(executor, held_work_detail::answer_when_done(std::move(keep), std::move(work),
                                                                        std::move(permit), std::move(channel.first))));
  co_return co_await channel.second.recv();
}

}  // namespace qx
