#include "platform/browser_windows.hpp"

#include <algorithm>

#include "platform/bridge.hpp"
#include "qx/model/json_write.hpp"

namespace qx::platform {

std::shared_ptr<BrowserWindowHost> BrowserWindowHost::create(WindowEvents& events, Post post,
                                                             std::chrono::milliseconds grace, Now now) {
  std::shared_ptr<BrowserWindowHost> host(new BrowserWindowHost(events, std::move(post), grace, std::move(now)));
  host->thread_ = std::thread([raw = host.get()] { raw->reaper(); });
  return host;
}

BrowserWindowHost::BrowserWindowHost(WindowEvents& events, Post post, std::chrono::milliseconds grace, Now now)
    : events_(events), post_(std::move(post)), grace_(grace), now_(std::move(now)) {
  // The main window is there from the start, waiting for the browser to open it.
  windows_.emplace(std::string(kMainLabel), Win{"Orvex", {}, std::nullopt});
}

BrowserWindowHost::~BrowserWindowHost() { stop(); }

void BrowserWindowHost::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BrowserWindowHost::clock_moved_for_testing() {
  std::lock_guard lock(mutex_);  // taken, so the reaper cannot miss the wake-up
  cv_.notify_all();
}

void BrowserWindowHost::page_opened(const std::shared_ptr<Page>& page) {
  bool refused = false;
  bool closing = false;
  {
    std::lock_guard lock(mutex_);
    if (auto early = closed_early_.find(page->label()); early != closed_early_.end()) {
      refused = !early->second.had_page || now() <= early->second.at + grace_;
      closed_early_.erase(early);
    }
    if (!refused) {
      auto [it, fresh] = windows_.try_emplace(page->label());
      auto& w = it->second;
      // A page of a window that already went (a tab restored, a reload after the grace
      // period) brings its window back.
      if (fresh) w.title = page->label() == kMainLabel ? "Orvex" : page->label();
      std::erase_if(w.pages, [](const auto& p) {
        auto locked = p.lock();
        return !locked || !locked->is_open();
      });
      w.pages.push_back(page);
      w.had_page = true;
      closing = w.closing;
      // A window on its way out goes once this page has gone too.
      w.deadline.reset();
    }
  }
  // The tab of a window closed before its page arrived: the close was meant for it.
  if (refused) {
    page->send_frame(R"({"t":"close"})");
    return;
  }
  // A page that connects while its window closes (its socket came back just as the
  // close was sent) hears the close too, or it would keep the window alive.
  if (closing) page->send_frame(R"({"t":"close"})");
}

void BrowserWindowHost::page_closed(const std::shared_ptr<Page>& page) {
  // Whatever becomes of its window, the page itself is gone for good: what it held goes
  // now, and only what it held, so the window's other tabs keep theirs.
  if (auto self = weak_from_this().lock())
    post_([self, serial = page->serial()] { self->events_.on_page_closed(serial); });
  bool deadline = false;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(page->label());
    if (it != windows_.end()) {
      auto& w = it->second;
      std::erase_if(w.pages, [&](const auto& p) {
        auto locked = p.lock();
        return !locked || locked == page || !locked->is_open();
      });
      if (w.pages.empty()) {
        w.deadline = now() + grace_;
        deadline = true;
      }
    }
  }
  if (deadline) cv_.notify_all();
}

void BrowserWindowHost::reaper() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    std::optional<Clock::time_point> next;
    std::vector<std::string> gone;
    const auto at = now();
    for (auto it = windows_.begin(); it != windows_.end();) {
      const auto& d = it->second.deadline;
      if (d && *d <= at) {
        gone.push_back(it->first);
        it = windows_.erase(it);
        continue;
      }
      if (d && (!next || *d < *next)) next = *d;
      ++it;
    }
    if (!gone.empty()) {
      lock.unlock();
      // A host on its way out has no one left to tell.
      if (auto self = weak_from_this().lock())
        for (auto& label : gone) post_([self, label] { self->events_.on_destroyed(*self, label); });
      lock.lock();
      continue;
    }
    if (next && !now_) cv_.wait_until(lock, *next);
    else cv_.wait(lock);
  }
}

WindowResult BrowserWindowHost::known(std::string_view label) const {
  std::lock_guard lock(mutex_);
  if (windows_.find(label) == windows_.end()) return tl::unexpected(WindowError::not_found(label));
  return {};
}

std::vector<std::string> BrowserWindowHost::labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

bool BrowserWindowHost::exists(std::string_view label) const { return known(label).has_value(); }

std::optional<std::string> BrowserWindowHost::title(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.title;
}

// A tab cannot be shown, hidden, minimised or focused from outside the browser.
WindowResult BrowserWindowHost::show(std::string_view label) { return known(label); }
WindowResult BrowserWindowHost::hide(std::string_view label) { return known(label); }
WindowResult BrowserWindowHost::minimize(std::string_view label) { return known(label); }
WindowResult BrowserWindowHost::unminimize(std::string_view label) { return known(label); }
WindowResult BrowserWindowHost::set_focus(std::string_view label) { return known(label); }

WindowResult BrowserWindowHost::set_title(std::string_view label, std::string_view title) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return tl::unexpected(WindowError::not_found(label));
  it->second.title = std::string(title);
  return {};
}

WindowResult BrowserWindowHost::close(std::string_view label) {
  std::vector<std::shared_ptr<Page>> pages;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return tl::unexpected(WindowError::not_found(label));
    auto& w = it->second;
    for (auto& p : w.pages)
      if (auto locked = p.lock(); locked && locked->is_open()) pages.push_back(std::move(locked));
    w.closing = true;
    // A window whose page never came (or already left) is gone at once; a page still
    // on its way is told to close when it arrives.
    const auto at = now();
    std::erase_if(closed_early_, [&](const auto& entry) { return entry.second.had_page && entry.second.at + grace_ < at; });
    if (pages.empty()) {
      w.deadline = at;
      closed_early_[std::string(label)] = ClosedEarly{at, w.had_page};
      // Tabs that never came at all (pop-ups the browser blocked) are not waited for
      // forever: the oldest marks go first.
      while (closed_early_.size() > kClosedEarlyKept)
        closed_early_.erase(std::min_element(closed_early_.begin(), closed_early_.end(), [](const auto& a, const auto& b) {
          return a.second.at < b.second.at;
        }));
    }
  }
  cv_.notify_all();
  for (auto& p : pages) p->send_frame(R"({"t":"close"})");
  return {};
}

WindowResult BrowserWindowHost::create(const DetachedWindow& window, const std::shared_ptr<Page>& caller) {
  {
    std::lock_guard lock(mutex_);
    // The page gets the grace period to open its tab; a blocked pop-up leaves nothing.
    windows_[window.label] = Win{window.title, {}, now() + grace_};
  }
  cv_.notify_all();
  std::string frame = R"({"t":"open","label":)";
  json::write_string(frame, window.label);
  frame += R"(,"url":)";
  json::write_string(frame, window.address);
  frame += '}';
  if (caller) caller->send_frame(frame);
  return {};
}

}  // namespace qx::platform
