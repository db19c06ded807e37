#include "platform/incoming_budget.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace qx::platform {

IncomingBudget::IncomingBudget(std::size_t total, std::size_t largest)
    : largest_(largest), total_(std::max(total, largest)) {}

bool IncomingBudget::Share::resize(std::size_t bytes, Wake wake) { return budget_.resize(*this, bytes, std::move(wake)); }

std::size_t IncomingBudget::Share::bytes() const {
  std::lock_guard lock(budget_.mutex_);
  auto it = budget_.held_.find(this);
  return it == budget_.held_.end() ? 0 : it->second.bytes;
}

std::size_t IncomingBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

std::size_t IncomingBudget::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

std::shared_ptr<const void> IncomingBudget::hand_on(const std::shared_ptr<IncomingBudget>& budget, Share& from,
                                                    std::size_t bytes) {
  struct Hold {
    std::shared_ptr<IncomingBudget> budget;
    Share share;  // goes first, while the budget is still there
    explicit Hold(std::shared_ptr<IncomingBudget> b) : budget(std::move(b)), share(*budget) {}
  };
  std::lock_guard lock(budget->mutex_);
  auto it = budget->held_.find(&from);
  const std::size_t moved = it == budget->held_.end() ? 0 : std::min(bytes, it->second.bytes);
  if (moved == 0) return nullptr;
  auto hold = std::make_shared<Hold>(budget);
  // What the budget holds in all stays the same, so nobody needs waking.
  if (moved == it->second.bytes)
    budget->held_.erase(it);
  else
    it->second.bytes -= moved;
  budget->held_[&hold->share] = Held{moved, false};
  return hold;
}

// Whether `share` may hold `bytes` while the largest growing share afterwards could
// still grow to a whole message in what is left. Holds count as used, not as a share
// that could finish.
bool IncomingBudget::fits(const Share& share, std::size_t bytes) const {
  std::size_t others = in_use_;
  std::size_t largest_share = bytes;
  for (const auto& [s, held] : held_) {
    if (s == &share) {
      others -= held.bytes;
      continue;
    }
    if (held.growing) largest_share = std::max(largest_share, held.bytes);
  }
  if (others + bytes > total_) return false;
  return total_ - (others + bytes) + largest_share >= largest_;
}

bool IncomingBudget::resize(Share& share, std::size_t bytes, Wake wake) {
  std::unique_lock lock(mutex_);
  auto it = held_.find(&share);
  const std::size_t now = it == held_.end() ? 0 : it->second.bytes;
  if (bytes > now && !fits(share, bytes)) {
    if (wake) waiting_[&share] = std::move(wake);
    return false;
  }
  waiting_.erase(&share);
  in_use_ = in_use_ - now + bytes;
  if (bytes == 0) {
    if (it != held_.end()) held_.erase(it);
  } else {
    held_[&share].bytes = bytes;
  }
  if (bytes < now) wake_all(lock);
  return true;
}

void IncomingBudget::forget(Share& share) {
  std::unique_lock lock(mutex_);
  waiting_.erase(&share);
  auto it = held_.find(&share);
  if (it == held_.end()) return;
  in_use_ -= it->second.bytes;
  held_.erase(it);
  wake_all(lock);
}

// Every waiting share tries again; the wakes run without the lock, so each may resize.
void IncomingBudget::wake_all(std::unique_lock<std::mutex>& lock) {
  std::vector<Wake> wakes;
  wakes.reserve(waiting_.size());
  for (auto& [share, wake] : waiting_) wakes.push_back(std::move(wake));
  waiting_.clear();
  lock.unlock();
  for (auto& w : wakes) w();
}

}  // namespace qx::platform
