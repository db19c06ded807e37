/*
 * Bounds the memory that messages take while they are buffered and after they are handed on. Each
 * Share has an account, charged for its buffer plus what its holds keep; whatever exceeds the
 * reserve is drawn from a common part. Growth goes through resize, which may refuse and keep a
 * wake, and hand_on turns buffered bytes into a hold. Shrinking a buffer, dropping a Share or
 * releasing a hold gives bytes back and can wake the waiters. One mutex guards the accounts and
 * totals.
 */
#include "platform/incoming_budget.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace qx::platform {

// The common part is raised if need be so that one largest message fits: with a reserve of 10 and
// a largest of 60, it is at least 50.
IncomingBudget::IncomingBudget(std::size_t common, std::size_t largest, std::size_t reserve)
    : largest_(largest), reserve_(reserve), common_(std::max(common, past_reserve(largest))) {}

IncomingBudget::Share::Share(IncomingBudget& budget)
    : budget_(budget), account_([&budget] {
        std::lock_guard lock(budget.mutex_);
        const auto id = budget.next_account_++;
        budget.accounts_.emplace(id, Account{});
        return id;
      }()) {}

IncomingBudget::Share::~Share() { budget_.forget(*this); }

bool IncomingBudget::Share::resize(std::size_t bytes, Wake wake) { return budget_.resize(*this, bytes, std::move(wake)); }

std::size_t IncomingBudget::Share::bytes() const {
  std::lock_guard lock(budget_.mutex_);
  return budget_.accounts_.at(account_).buffer;
}

std::size_t IncomingBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

std::size_t IncomingBudget::common_in_use() const {
  std::lock_guard lock(mutex_);
  return common_in_use_;
}

std::size_t IncomingBudget::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

std::shared_ptr<const void> IncomingBudget::hand_on(const std::shared_ptr<IncomingBudget>& budget, Share& from,
                                                    std::size_t bytes) {
  struct Hold {
    // A hold keeps the budget alive, and cannot be copied because each destructor gives its bytes
    // back.
    Hold(std::shared_ptr<IncomingBudget> b, std::uint64_t a, std::size_t n) : budget(std::move(b)), account(a), bytes(n) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { budget->let_go(account, bytes); }
    std::shared_ptr<IncomingBudget> budget;
    std::uint64_t account;
    std::size_t bytes;
  };
  std::lock_guard lock(budget->mutex_);
  auto& a = budget->accounts_.at(from.account_);
  // Moves no more than is buffered: asked for 80 with 50 in the buffer, it moves 50.
  const std::size_t moved = std::min(bytes, a.buffer);
  if (moved == 0) return nullptr;
  // The account holds as much as before, so nobody needs waking.
  a.buffer -= moved;
  a.held += moved;
  ++a.holds;
  return std::make_shared<const Hold>(budget, from.account_, moved);
}

void IncomingBudget::set_buffer(Account& a, std::size_t bytes) {
  // The old excess must come off before the buffer changes, since it is worked out from the
  // account's current bytes.
  common_in_use_ -= past_reserve(a);
  in_use_ = in_use_ - a.buffer + bytes;
  a.buffer = bytes;
  common_in_use_ += past_reserve(a);
}

// Whether `account`'s buffer may become `bytes`. Within its reserve always; past it,
// while the common part has room and, afterwards, the message in progress that needs
// the least of it to grow to a whole message could still do so. Holds count as used,
// not as a message that could finish.
bool IncomingBudget::fits(std::uint64_t account, std::size_t bytes) const {
  const Account& grown = accounts_.at(account);
  const std::size_t before = past_reserve(grown);
  const std::size_t after = past_reserve(grown.held + bytes);
  if (after <= before) return true;
  // With a reserve of 10, a common part of 100 and a largest of 60, three accounts buffering 35
  // use 75. A fourth asking for 30 makes that 95; the 5 left cannot cover the 25 that the nearest
  // message still needs, so it is refused.
  const std::size_t used = common_in_use_ - before + after;
  if (used > common_) return false;
  std::size_t least_need = std::numeric_limits<std::size_t>::max();
  for (const auto& [id, a] : accounts_) {
    const bool self = id == account;
    if (!self && a.buffer == 0) continue;
    const std::size_t now = self ? after : past_reserve(a);
    const std::size_t whole = past_reserve(a.held + std::max(largest_, self ? bytes : a.buffer));
    least_need = std::min(least_need, whole - now);
  }
  return common_ - used >= least_need;
}

bool IncomingBudget::resize(Share& share, std::size_t bytes, Wake wake) {
  std::unique_lock lock(mutex_);
  auto& a = accounts_.at(share.account_);
  const std::size_t now = a.buffer;
  if (bytes > now && !fits(share.account_, bytes)) {
    // A refusal changes no totals; a new wake replaces the account's earlier one.
    if (wake) waiting_[share.account_] = std::move(wake);
    return false;
  }
  waiting_.erase(share.account_);
  set_buffer(a, bytes);
  if (bytes < now) wake_all(lock);
  return true;
}

void IncomingBudget::forget(Share& share) {
  std::unique_lock lock(mutex_);
  waiting_.erase(share.account_);
  auto it = accounts_.find(share.account_);
  const bool gave_back = it->second.buffer > 0;
  set_buffer(it->second, 0);
  // Bytes still held stay charged after the Share has gone, so the account remains until let_go
  // releases its last hold.
  it->second.open = false;
  if (it->second.holds == 0) accounts_.erase(it);
  if (gave_back) wake_all(lock);
}

void IncomingBudget::let_go(std::uint64_t account, std::size_t bytes) {
  std::unique_lock lock(mutex_);
  auto it = accounts_.find(account);
  auto& a = it->second;
  common_in_use_ -= past_reserve(a);
  a.held -= bytes;
  in_use_ -= bytes;
  common_in_use_ += past_reserve(a);
  if (--a.holds == 0 && !a.open) accounts_.erase(it);
  wake_all(lock);
}

// Every waiting share tries again; the wakes run without the lock, so each may resize.
void IncomingBudget::wake_all(std::unique_lock<std::mutex>& lock) {
  // The wakes are moved out first because each may call resize and add itself to `waiting_` again.
  // Each runs once per registration, on the thread that gave bytes back.
  std::vector<Wake> wakes;
  wakes.reserve(waiting_.size());
  for (auto& [account, wake] : waiting_) wakes.push_back(std::move(wake));
  waiting_.clear();
  lock.unlock();
  for (auto& w : wakes) w();
}

}  // namespace qx::platform
