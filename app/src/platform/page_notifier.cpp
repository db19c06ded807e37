#include "platform/page_notifier.hpp"

#include "platform/bridge.hpp"
#include "qx/model/json_value.hpp"
#include "qx/model/json_write.hpp"

namespace qx::platform {

namespace {

// Clicks can come back for the newest notifications only; older ones are long gone
// from any screen.
constexpr std::size_t kClickableNotices = 256;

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
    : desktop_(std::move(desktop)), answer_within_(answer_within) {}

PageNotifier::~PageNotifier() { set_pages(nullptr); }

tl::expected<NotificationRoute, NotifyError> PageNotifier::show(const Notification& n) {
  std::string desktop_why = "no desktop notification service";
  if (desktop_) {
    auto shown = desktop_->show(n);
    // A service that is there but refused keeps its own answer: the pages are the way
    // out only where no service exists.
    if (shown || desktop_->service_present()) return shown;
    desktop_why = shown.error().message();
  }
  return show_on_pages(n, desktop_why);
}

tl::expected<NotificationRoute, NotifyError> PageNotifier::show_on_pages(const Notification& n,
                                                                         const std::string& desktop_why) {
  std::vector<std::shared_ptr<Page>> pages;
  {
    std::lock_guard lock(pages_mutex_);
    if (pages_) pages = pages_();
  }
  for (const auto& page : pages)
    if (auto route = ask(*page, n)) return *route;
  return tl::unexpected(NotifyError::no_page(std::string(kNoWayToNotify) + " (" + desktop_why + ")"));
}

std::optional<NotificationRoute> PageNotifier::ask(Page& page, const Notification& n) {
  std::uint64_t id = 0;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    generation = generation_;
    waiting_[id] = Waiting{page.label(), std::nullopt};
  }
  std::optional<std::string> via;
  if (page.send_frame(notify_frame(id, n))) {
    std::unique_lock lock(mutex_);
    answered_.wait_for(lock, answer_within_, [&] { return waiting_[id].via.has_value() || generation_ != generation; });
    via = waiting_[id].via;
  }
  std::lock_guard lock(mutex_);
  waiting_.erase(id);
  if (via != "browser" && via != "toast") return std::nullopt;
  if (n.action_type) {
    shown_[id] = Shown{page.label(), *n.action_type, n.extra};
    shown_order_.push_back(id);
    if (shown_order_.size() > kClickableNotices) {
      shown_.erase(shown_order_.front());
      shown_order_.pop_front();
    }
  }
  return via == "browser" ? NotificationRoute::Browser : NotificationRoute::Toast;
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
  std::lock_guard lock(mutex_);
  ++generation_;
  answered_.notify_all();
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
    if (it == waiting_.end() || it->second.label != page.label()) return;
    it->second.via = via && via->is_string() ? std::string(via->as_string()) : std::string("none");
    answered_.notify_all();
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
    handler = h->second;
    extra = it->second.extra;
  }
  handler("tap", extra);
}

}  // namespace qx::platform
