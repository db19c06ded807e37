// What a page sends: reading its messages into buffers sized by the incoming budget,
// and the watch on their pace, so that a message which does not come at a usable rate
// does not keep what its buffer holds.
#include <algorithm>
#include <cstdio>

#include <boost/asio/post.hpp>

#include "platform/page_session.hpp"

namespace qx::platform {

namespace asio = boost::asio;

namespace {

// A message starts with a read of this size; once its first frame header has come, the
// reads take the rest of the frame at once, so an unfragmented message is read into a
// buffer of its own size.
constexpr std::size_t kFirstRead = 16 * 1024;

}  // namespace

asio::awaitable<bool> PageSession::read_message(std::string& data, IncomingBudget::Share& share) {
  auto& ws = *ws_;
  data.clear();
  message_bytes_ = 0;
  message_capacity_ = data.capacity();
  // The first read waits for a message to begin, for as long as the page likes; from its
  // first bytes on the message is watched.
  bool begun = false;
  try {
    do {
      const std::size_t size = data.size();
      if (size >= max_message_) {
        // The socket refuses any byte past the largest size, so all that can still come
        // is an empty last frame.
        char none = 0;
        co_await read_page_message_part(ws, asio::buffer(&none, 1));
        continue;
      }
      const std::size_t want = std::clamp<std::size_t>(page_read_size_hint(ws, kFirstRead), 1, max_message_ - size);
      if (size + want > data.capacity()) {
        // Waiting for the budget is the server's choice, not the page's; and a larger
        // buffer asks for a pace of its own.
        end_message_window();
        const bool grown = co_await grow_read_buffer(data, size + want, share);
        if (!grown) co_return false;
        message_capacity_ = data.capacity();
        if (begun) begin_message_window();
      }
      data.resize(size + want);
      const std::size_t n = co_await read_page_message_part(ws, asio::buffer(data.data() + size, want));
      data.resize(size + n);
      message_bytes_ = data.size();
      if (!begun) {
        begun = true;
        begin_message_window();
      }
    } while (!page_message_done(ws));
  } catch (const std::exception&) {
    end_message_window();
    co_return false;
  }
  end_message_window();
  co_return true;
}

// On the strand. What the window must bring: a message within the buffer every socket
// keeps costs nothing beyond it, so it need only not stop in the middle of a frame; a
// larger one holds memory and must come at the least rate, between its frames too.
void PageSession::begin_message_window() {
  if (!stall_timer_) return;
  const std::size_t rest = page_frame_rest(*ws_);
  const bool in_frame = rest > 1;
  std::size_t need = in_frame ? 1 : 0;
  if (message_capacity_ > kKeptReadBuffer) {
    const auto least = static_cast<std::size_t>(static_cast<double>(least_message_rate_) *
                                                std::chrono::duration<double>(stalled_frame_limit_).count());
    need = std::max(need, in_frame ? std::min(least, rest) : least);
  }
  message_window_ = PaceWindow{std::chrono::steady_clock::now(), message_bytes_, need, ++window_rounds_};
  stall_timer_->expires_after(stalled_frame_limit_);
  stall_timer_->async_wait([self = shared_from_this(), round = window_rounds_](const boost::system::error_code& ec) {
    if (!ec) self->check_message_window(round);
  });
}

void PageSession::end_message_window() {
  if (!message_window_) return;
  message_window_.reset();
  if (stall_timer_) stall_timer_->cancel();
}

// On the strand, once a window's time is up.
void PageSession::check_message_window(std::uint64_t round) {
  if (!message_window_ || message_window_->round != round) return;
  const std::size_t brought = message_bytes_ - message_window_->at;
  if (brought >= message_window_->need) {
    begin_message_window();
    return;
  }
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - message_window_->since).count();
  message_window_.reset();
  if (brought == 0)
    std::fprintf(stderr,
                 "[Orvex] WARN: bridge: page '%s' stopped sending in the middle of a message; closing its connection\n",
                 label_.c_str());
  else
    std::fprintf(stderr,
                 "[Orvex] WARN: bridge: page '%s' sends a message of %zu bytes so far too slowly (%zu bytes in %.1f s); "
                 "closing its connection\n",
                 label_.c_str(), message_bytes_, brought, seconds);
  close_now();
}

// Grows the buffer to hold at least `need` bytes: to the whole message at once when the
// frame header told its size, else by doubling, never past the largest message.
asio::awaitable<bool> PageSession::grow_read_buffer(std::string& data, std::size_t need, IncomingBudget::Share& share) {
  const std::size_t capacity = std::min(std::max(need, 2 * data.capacity()), std::max(need, max_message_));
  const std::size_t charge = capacity > kKeptReadBuffer ? capacity : 0;
  auto wake = [weak = weak_from_this()] {
    if (auto page = weak.lock()) page->wake_reader();
  };
  while (!share.resize(charge, wake)) {
    {
      // Closing wakes a waiting reader; one that was not waiting yet sees it here.
      std::lock_guard lock(mutex_);
      if (closed_) co_return false;
    }
    asio::steady_timer timer(stall_timer_->get_executor());  // the strand, as the socket's
    budget_wait_ = &timer;
    co_await wait_until_woken(timer);
    budget_wait_ = nullptr;
  }
  // reserve() on a grown string may round up to twice its capacity; a fresh one takes
  // exactly what was granted.
  std::string grown;
  grown.reserve(capacity);
  grown.append(data);
  data.swap(grown);
  co_return true;
}

void PageSession::give_back_read_buffer(std::string& data, IncomingBudget::Share& share) {
  if (data.capacity() > kKeptReadBuffer) std::string().swap(data);
  else data.clear();
  share.resize(0);
  read_buffer_capacity_.store(data.capacity());
}

// From any thread: the budget may have room again.
void PageSession::wake_reader() {
  asio::any_io_executor ex;
  {
    std::lock_guard lock(mutex_);
    ex = ex_;
  }
  if (!ex) return;
  asio::post(ex, [self = shared_from_this()] {
    if (self->budget_wait_) self->budget_wait_->cancel();
  });
}

}  // namespace qx::platform
