#pragma once
// Windows in browser mode: each window is a browser tab whose page holds one socket
// labelled with the window's label. The core cannot move or hide a tab, so focus,
// hide and minimise do nothing; a new detached window is opened by the calling page
// (a {"t":"open"} frame), and closing one asks its page to close itself. A window
// counts as destroyed once no socket of its label has been open for the grace period,
// so a reload (the socket drops and comes back) destroys nothing. Each page gives back
// what it held as its socket closes; several tabs may show one window, and each keeps
// its own.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/windows.hpp"

namespace qx::platform {

class BrowserWindowHost final : public WindowHost, public std::enable_shared_from_this<BrowserWindowHost> {
 public:
  using Post = std::function<void(std::function<void()>)>;
  using Clock = std::chrono::steady_clock;
  // The time that the grace periods are counted in.
  using Now = std::function<Clock::time_point()>;

  // `post` runs window events on the shell strand; `events` outlives the host. `now`
  // replaces the steady clock (tests): the host then looks at its deadlines only when
  // told the clock moved.
  static std::shared_ptr<BrowserWindowHost> create(WindowEvents& events, Post post,
                                                   std::chrono::milliseconds grace = std::chrono::seconds(3),
                                                   Now now = nullptr);
  ~BrowserWindowHost() override;

  // From the bridge server's page notifications.
  void page_opened(const std::shared_ptr<Page>& page);
  void page_closed(const std::shared_ptr<Page>& page);
  // Ends the timer thread; windows still open are not destroyed.
  void stop();
  // With a clock of the test's own: the deadlines are checked again at its new time.
  void clock_moved_for_testing();

  std::vector<std::string> labels() const override;
  bool exists(std::string_view label) const override;
  std::optional<std::string> title(std::string_view label) const override;
  WindowResult show(std::string_view label) override;
  WindowResult hide(std::string_view label) override;
  WindowResult minimize(std::string_view label) override;
  WindowResult unminimize(std::string_view label) override;
  WindowResult set_focus(std::string_view label) override;
  WindowResult set_title(std::string_view label, std::string_view title) override;
  WindowResult close(std::string_view label) override;
  WindowResult create(const DetachedWindow& window, const std::shared_ptr<Page>& caller) override;

 private:
  BrowserWindowHost(WindowEvents& events, Post post, std::chrono::milliseconds grace, Now now);
  Clock::time_point now() const { return now_ ? now_() : Clock::now(); }
  struct Win {
    std::string title;
    std::vector<std::weak_ptr<Page>> pages;  // open sockets of this label
    std::optional<Clock::time_point> deadline;
    bool had_page = false;  // a page of this label has connected
    bool closing = false;   // asked to close: a page of it that connects meanwhile is told to close too
  };
  void reaper();
  WindowResult known(std::string_view label) const;

  WindowEvents& events_;
  Post post_;
  std::chrono::milliseconds grace_;
  Now now_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, Win, std::less<>> windows_;  // guarded by mutex_
  // Windows closed while no page of theirs was open. A page of one that connects
  // meanwhile was on its way and is told to close: within the grace period for a window
  // that had a page (a tab in the middle of a reload), whenever it comes for a window
  // whose first page never came, however slow the browser is to open the tab. The
  // newest kClosedEarlyKept are kept (guarded by mutex_).
  struct ClosedEarly {
    Clock::time_point at;
    bool had_page = false;
  };
  static constexpr std::size_t kClosedEarlyKept = 64;
  std::map<std::string, ClosedEarly, std::less<>> closed_early_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace qx::platform
