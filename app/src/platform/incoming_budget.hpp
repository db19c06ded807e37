#pragma once
// One budget for what the pages' sockets hold of the messages they are reading, over
// all pages together. A socket whose message outgrows the small buffer every socket
// keeps takes the size of its buffer from here; when that does not fit, the page waits
// (it stops reading, so its sender waits too) until another page gives some back.
//
// A share is granted only while what is left would still let the largest share in
// progress grow to a whole message. That largest message can always finish and give its
// share back, so pages never wait on each other in a circle, and one message of the
// largest size always gets through, however many pages send at once.
//
// A message that is handed on may go on counting (a call's text, until its command has
// it): its bytes move into a hold that gives them back when it goes. A hold never
// grows, and what lets it go does not wait for any page, so holds only make pages wait
// longer, never for good.
//
//   auto budget = std::make_shared<IncomingBudget>(200 << 20, 100 << 20);
//   IncomingBudget::Share share(*budget);
//   if (!share.resize(buffer_capacity, wake_me)) { /* wait for wake_me, then again */ }
//   ...
//   auto hold = IncomingBudget::hand_on(budget, share, message_size);  // goes with the message
//   share.resize(0);  // the buffer went

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace qx::platform {

class IncomingBudget {
 public:
  // `total` is raised to `largest` when below it, so a message of the largest size
  // always fits.
  IncomingBudget(std::size_t total, std::size_t largest);
  IncomingBudget(const IncomingBudget&) = delete;
  IncomingBudget& operator=(const IncomingBudget&) = delete;

  using Wake = std::function<void()>;

  // One page's share; gives it back when it goes.
  class Share {
   public:
    explicit Share(IncomingBudget& budget) : budget_(budget) {}
    ~Share() { budget_.forget(*this); }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    // Makes the share `bytes`. Giving back always succeeds and wakes every waiting
    // page. Taking more may not fit: then the share stays as it was, and `wake` is
    // called once, on the thread of some later give-back, when trying again may succeed.
    bool resize(std::size_t bytes, Wake wake = {});
    std::size_t bytes() const;

   private:
    IncomingBudget& budget_;
  };

  // Moves `bytes` of `from` (at most what it holds) into a hold of their own, with no
  // moment in which another page could take them; they go back, waking the waiting
  // pages, when the hold's last copy goes. The hold keeps the budget alive. None when
  // `from` holds nothing.
  static std::shared_ptr<const void> hand_on(const std::shared_ptr<IncomingBudget>& budget, Share& from,
                                             std::size_t bytes);

  std::size_t total() const { return total_; }
  std::size_t in_use() const;
  // Shares waiting for a wake.
  std::size_t waiting() const;

 private:
  struct Held {
    std::size_t bytes = 0;
    bool growing = true;  // false for a hold, which keeps its size until it goes
  };

  bool resize(Share& share, std::size_t bytes, Wake wake);
  void forget(Share& share);
  bool fits(const Share& share, std::size_t bytes) const;
  void wake_all(std::unique_lock<std::mutex>& lock);

  const std::size_t largest_;
  const std::size_t total_;
  mutable std::mutex mutex_;
  std::size_t in_use_ = 0;                // guarded by mutex_
  std::map<const Share*, Held> held_;     // guarded by mutex_; the shares and holds above zero
  std::map<const Share*, Wake> waiting_;  // guarded by mutex_
};

}  // namespace qx::platform
