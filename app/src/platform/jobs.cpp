/*
 * Numbers jobs from one atomic counter, starting at 1, and words the text of a failed join.
 */
#include "platform/jobs.hpp"

#include "qx/model/json_write.hpp"

namespace qx::platform {

std::uint64_t next_job_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

std::string join_failure_text(std::uint64_t task_id, JoinFailure kind, std::optional<std::string_view> message) {
  std::string s = "task " + std::to_string(task_id);
  if (kind == JoinFailure::Cancelled) return s + " was cancelled";
  if (!message) return s + " panicked";
  s += " panicked with message ";
  // Written as a JSON string, so quotes and line breaks arrive escaped.
  json::write_string(s, *message);
  return s;
}

}  // namespace qx::platform
