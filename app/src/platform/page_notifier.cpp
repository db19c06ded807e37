/*
 * Takes each notification to the desktop first and, only where no service exists, to the open
 * pages one after another until one answers that it showed it. Callers merely queue a delivery;
 * run() works on it from a single thread, and a page's answer, arriving through on_page_frame(),
 * is noted in waiting_ for that thread to settle. The maps and queues share mutex_, which is let
 * go before the desktop, a page or a callback is called. Notifications shown by a page with an
 * action type stay in shown_, so that a later click finds its handler.
 */
#include "platform/page_notifier.hpp"

#include <future>

#include "platform/bridge.hpp"
#include "qx/model/json_value.hpp"
#include "qx/model/json_write.hpp"

namespace qx::platform {

namespace {

// Clicks can come back for the newest notifications only; older ones are long gone
// from any screen.
constexpr std::size_t kClickableNotices = 256;

// The action type and extra are not sent; a click brings back the id alone. With id 7, title A,
// body B and no sound: {"t":"notify","id":7,"title":"A","body":"B","silent":true}.
std::string notify_frame(std::uint64_t id, const Notification& n) {
  std::string s = "{\"t\":\"notify\",\"id\":" + std::to_string(id) + ",\"title\":";
  json::write_string(s, n.title);
  s += ",\"body\":";
  json::write_string(s, n.body);
  s += ",\"silent\":";
  s += n.sound ? "false" : "true";
  s += '}';
  return s;
}

// A missing, negative or non-numeric id gives nothing, and the caller then ignores the frame.
std::optional<std::uint64_t> frame_id(const json::JsonValue& frame) {
  const auto* id = frame.get("id");
  if (!id || id->kind() != json::JsonKind::Unsigned) return std::nullopt;
  return id->as_u64();
}

}  // namespace

std::optional<std::string> notification_route_name(NotificationRoute route) {
  switch (route) {
    case NotificationRoute::Desktop: return std::nullopt;
    case NotificationRoute::Browser: return std::string("BROWSER_NOTIFICATION");
    case NotificationRoute::Toast: return std::string("PAGE_TOAST");
  }
  return std::nullopt;
}

PageNotifier::PageNotifier(std::shared_ptr<Notifier> desktop, std::chrono::milliseconds answer_within)
    : desktop_(std::move(desktop)), answer_within_(answer_within) {
  thread_ = std::thread([this] { run(); });
}

// Stopping is noticed between rounds only, so join() waits until the batch already taken out has
// been worked through.
PageNotifier::~PageNotifier() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Must not be called on the notifier's thread, for instance from a `done`: it would wait for work
// that only that thread does. The promise is shared because std::function needs a copyable
// callable.
ShowResult PageNotifier::show(const Notification& n) {
  auto outcome = std::make_shared<std::promise<ShowResult>>();
  auto answer = outcome->get_future();
  show_async(n, [outcome](ShowResult r) { outcome->set_value(std::move(r)); });
  return answer.get();
}

void PageNotifier::show_async(const Notification& n, ShowDone done) {
  auto d = std::make_shared<Delivery>();
  d->notification = n;
  d->done = std::move(done);
  {
    std::lock_guard lock(mutex_);
    arrived_.push_back(std::move(d));
  }
  wake_.notify_all();
}

void PageNotifier::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // What is ready: new notifications, and asked pages that answered, ran out of time
    // or went with their server.
    std::vector<std::shared_ptr<Delivery>> arrived(arrived_.begin(), arrived_.end());
    arrived_.clear();
    std::vector<std::pair<std::uint64_t, Waiting>> settled;
    std::optional<Clock::time_point> next;
    const auto now = Clock::now();
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      auto& w = it->second;
      // An answer that came in before this check counts even if the deadline has passed too, since
      // settle() looks at `via` first.
      if (w.via || w.ended || w.deadline <= now) {
        settled.emplace_back(it->first, std::move(w));
        it = waiting_.erase(it);
        continue;
      }
      // Keeps the earliest deadline: with entries due in 4 s and 9 s, the thread sleeps 4 s at
      // most.
      if (!next || w.deadline < *next) next = w.deadline;
      ++it;
    }
    if (arrived.empty() && settled.empty()) {
      if (next) wake_.wait_until(lock, *next);
      else wake_.wait(lock);
      continue;
    }
    // The calls below lock mutex_ themselves, and a `done` may queue another notification.
    lock.unlock();
    for (const auto& d : arrived) try_desktop(d);
    for (auto& [id, w] : settled) settle(id, std::move(w));
    lock.lock();
  }
}

void PageNotifier::try_desktop(const std::shared_ptr<Delivery>& d) {
  d->desktop_why = "no desktop notification service";
  if (desktop_) {
    auto shown = desktop_->show(d->notification);
    // A service that is there but refused keeps its own answer: the pages are the way
    // out only where no service exists.
    if (shown || desktop_->service_present()) {
      d->done(std::move(shown));
      return;
    }
    d->desktop_why = shown.error().message();
  }
  {
    std::lock_guard lock(pages_mutex_);
    // Called under pages_mutex_, so set_pages() waits for a running call, and the function must
    // not call set_pages() itself.
    if (pages_) d->pages = pages_();
  }
  ask_next_page(d);
}

// next_page outlives the call, so after a refusal or a timeout the search resumes at the following
// page and asks none twice.
void PageNotifier::ask_next_page(const std::shared_ptr<Delivery>& d) {
  while (d->next_page < d->pages.size()) {
    const auto page = d->pages[d->next_page++];
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mutex_);
      // Each page asked gets a fresh id, so a late answer to an earlier attempt matches nothing.
      id = next_id_++;
      waiting_[id] = Waiting{page->label(), d, Clock::now() + answer_within_, std::nullopt, false};
    }
    // The answer may come before send_frame returns: the entry is there to take it.
    if (page->send_frame(notify_frame(id, d->notification))) return;
    std::lock_guard lock(mutex_);
    waiting_.erase(id);
  }
  d->done(tl::unexpected(NotifyError::no_page(std::string(kNoWayToNotify) + " (" + d->desktop_why + ")")));
}

void PageNotifier::settle(std::uint64_t id, Waiting w) {
  auto& d = w.delivery;
  if (w.via == "browser" || w.via == "toast") {
    if (d->notification.action_type) {
      std::lock_guard lock(mutex_);
      shown_[id] = Shown{w.label, *d->notification.action_type, d->notification.extra};
      shown_order_.push_back(id);
      // Oldest shown goes first: the 257th entry pushes out the first, whose clicks are then
      // ignored.
      if (shown_order_.size() > kClickableNotices) {
        shown_.erase(shown_order_.front());
        shown_order_.pop_front();
      }
    }
    d->done(w.via == "browser" ? NotificationRoute::Browser : NotificationRoute::Toast);
    return;
  }
  // The pages it was given belong to a server that has gone.
  if (w.ended) d->pages.clear();
  // Also reached on a timeout or any other answer. With the pages cleared, this reports the
  // failure at once.
  ask_next_page(d);
}

void PageNotifier::on_action(std::string action_type, NotificationActionHandler handler) {
  if (desktop_) desktop_->on_action(action_type, handler);
  std::lock_guard lock(mutex_);
  handlers_[std::move(action_type)] = std::move(handler);
}

void PageNotifier::set_pages(Pages pages) {
  {
    std::lock_guard lock(pages_mutex_);
    pages_ = std::move(pages);
  }
  {
    std::lock_guard lock(mutex_);
    // Only marked here; run() settles them, so `done` stays on the notifier's thread.
    for (auto& [id, w] : waiting_) w.ended = true;
  }
  wake_.notify_all();
}

void PageNotifier::on_page_frame(const Page& page, const json::JsonValue& frame) {
  const auto* t = frame.get("t");
  const auto id = frame_id(frame);
  if (!t || !t->is_string() || !id) return;
  if (t->as_string() == "notified") {
    const auto* via = frame.get("via");
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(*id);
    // Only the page that was asked answers for it.
    if (it == waiting_.end() || it->second.label != page.label() || it->second.via) return;
    // An answer without a readable `via` becomes "none", which moves on to the next page without
    // waiting for the deadline.
    it->second.via = via && via->is_string() ? std::string(via->as_string()) : std::string("none");
    wake_.notify_all();
    return;
  }
  if (t->as_string() != "notice-click") return;
  NotificationActionHandler handler;
  std::string extra;
  {
    std::lock_guard lock(mutex_);
    auto it = shown_.find(*id);
    if (it == shown_.end() || it->second.label != page.label()) return;
    auto h = handlers_.find(it->second.action_type);
    if (h == handlers_.end()) return;
    // Copied so that the handler runs without mutex_, on the calling thread. The entry stays, so a
    // second click reports again.
    handler = h->second;
    extra = it->second.extra;
  }
  handler("tap", extra);
}

}  // namespace qx::platform
