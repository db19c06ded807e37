#pragma once
// One budget for what the pages' sockets hold of the messages they are reading, over
// all pages together. A socket whose message outgrows the small buffer every socket
// keeps takes the size of its buffer from here; when that does not fit, the page waits
// (it stops reading, so its sender waits too) until another page gives some back.
//
// Every page has a reserve of its own: what it holds up to that size never counts
// against the others, so a page's ordinary messages (a layout, a drawing, a picture)
// never wait for what other pages send. Only what a page holds past its reserve comes
// from the common part, which all pages share.
//
// A share of the common part is granted only while what is left would still let one
// message in progress grow to a whole message. That message can always finish and give
// its share back, so pages never wait on each other in a circle, and one message of the
// largest size always gets through, however many pages send at once.
//
// A message that is handed on may go on counting (a call's text, until its command has
// it): its bytes move into a hold that stays on its page's account, in its reserve
// first, and gives them back when it goes. A hold never grows, and what lets it go does
// not wait for any page, so holds only make pages wait longer, never for good.
//
//   auto budget = std::make_shared<IncomingBudget>(200 << 20, 100 << 20, 16 << 20);
//   IncomingBudget::Share share(*budget);
//   if (!share.resize(buffer_capacity, wake_me)) { /* wait for wake_me, then again */ }
//   ...
//   auto hold = IncomingBudget::hand_on(budget, share, message_size);  // goes with the message
//   share.resize(0);  // the buffer went

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace qx::platform {

class IncomingBudget {
 public:
  // `common` is what all pages together may hold past their reserves; it is raised to
  // what a message of the `largest` size needs past one reserve, so such a message
  // always fits.
  IncomingBudget(std::size_t common, std::size_t largest, std::size_t reserve = 0);
  IncomingBudget(const IncomingBudget&) = delete;
  IncomingBudget& operator=(const IncomingBudget&) = delete;

  using Wake = std::function<void()>;

  // One page's account: the buffer of the message it reads and the holds it handed on.
  // Its buffer goes back when it goes; its holds stay on the account until they go too.
  class Share {
   public:
    explicit Share(IncomingBudget& budget);
    ~Share();
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    // Makes the buffer `bytes`. Giving back always succeeds and wakes every waiting
    // page. Taking more may not fit: then the buffer stays as it was, and `wake` is
    // called once, on the thread of some later give-back, when trying again may succeed.
    bool resize(std::size_t bytes, Wake wake = {});
    std::size_t bytes() const;

   private:
    friend class IncomingBudget;
    IncomingBudget& budget_;
    const std::uint64_t account_;
  };

  // Moves `bytes` of `from`'s buffer (at most what it holds) into a hold of their own on
  // the same account, with no moment in which another page could take them; they go
  // back, waking the waiting pages, when the hold's last copy goes. The hold keeps the
  // budget alive. None when `from` holds nothing.
  static std::shared_ptr<const void> hand_on(const std::shared_ptr<IncomingBudget>& budget, Share& from,
                                             std::size_t bytes);

  std::size_t common() const { return common_; }
  std::size_t reserve() const { return reserve_; }
  // What the pages hold in all, reserves included, and what of it comes from the common part.
  std::size_t in_use() const;
  std::size_t common_in_use() const;
  // Shares waiting for a wake.
  std::size_t waiting() const;

 private:
  struct Account {
    std::size_t buffer = 0;  // the message being read, which may still grow
    std::size_t held = 0;    // handed-on messages, which only go
    std::size_t holds = 0;
    bool open = true;  // its share still exists
  };

  std::size_t past_reserve(std::size_t bytes) const { return bytes > reserve_ ? bytes - reserve_ : 0; }
  std::size_t past_reserve(const Account& a) const { return past_reserve(a.buffer + a.held); }
  bool resize(Share& share, std::size_t bytes, Wake wake);
  void forget(Share& share);
  void let_go(std::uint64_t account, std::size_t bytes);
  void set_buffer(Account& a, std::size_t bytes);
  bool fits(std::uint64_t account, std::size_t bytes) const;
  void wake_all(std::unique_lock<std::mutex>& lock);

  const std::size_t largest_;
  const std::size_t reserve_;
  const std::size_t common_;
  mutable std::mutex mutex_;
  std::uint64_t next_account_ = 1;                // guarded by mutex_
  std::size_t in_use_ = 0;                        // guarded by mutex_
  std::size_t common_in_use_ = 0;                 // guarded by mutex_
  std::map<std::uint64_t, Account> accounts_;     // guarded by mutex_
  std::map<std::uint64_t, Wake> waiting_;         // guarded by mutex_
};

}  // namespace qx::platform
