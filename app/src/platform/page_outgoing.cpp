// What a page is sent: its answers, events and channel messages queue in order behind
// one writer on the session's strand, and a watch on what the page takes lets go of a
// page that stops reading, and of what waited for it, long before it costs much.
#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/memory_return.hpp"
#include "platform/page_session.hpp"

namespace qx::platform {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

// An answer longer than this is sent from its own text rather than copied into a frame.
constexpr std::size_t kLargestCopiedAnswer = 64 * 1024;

// A message larger than this goes out in frames of this size, so that the watch sees
// what the page takes of it as it goes.
constexpr std::size_t kWrittenPiece = 1u << 20;

// The bytes [at, at + size) of the three parts of a frame, in order.
std::array<asio::const_buffer, 3> frame_slice(const std::array<asio::const_buffer, 3>& parts, std::size_t at,
                                              std::size_t size) {
  std::array<asio::const_buffer, 3> out;
  std::size_t begins = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::size_t part = parts[i].size();
    const std::size_t from = std::max(at, begins);
    const std::size_t to = std::min(at + size, begins + part);
    if (from < to) out[i] = asio::buffer(static_cast<const char*>(parts[i].data()) + (from - begins), to - from);
    begins += part;
  }
  return out;
}

}  // namespace

void PageSession::reply(std::uint64_t id, Reply r) {
  switch (r.kind) {
    case Reply::Kind::Json:
      // A large answer (a symbol's drawings, a drawing) goes out as it is, not copied into
      // a frame of its own beside it.
      if (r.body.size() > kLargestCopiedAnswer)
        enqueue({true, ok_frame_head(id), std::make_shared<const std::string>(std::move(r.body)), kOkFrameTail});
      else
        enqueue({true, ok_frame(id, r.body)});
      break;
    case Reply::Kind::Error: enqueue({true, err_frame(id, r.body, r.refusal)}); break;
    case Reply::Kind::Binary: enqueue({false, binary_frame(id, r.body)}); break;
  }
}

bool PageSession::takes_channel(std::uint64_t ch) const {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  auto it = channels_.find(ch);
  return it == channels_.end() || !it->second.dropped;
}

bool PageSession::send_channel(std::uint64_t ch, std::string_view msg_json) {
  return takes_channel(ch) && enqueue({true, chan_frame(ch, msg_json)});
}

bool PageSession::send_channel_shared(std::uint64_t ch, std::shared_ptr<const std::string> msg_json) {
  return takes_channel(ch) && enqueue({true, chan_frame_head(ch), std::move(msg_json), kChanFrameTail});
}

void PageSession::send_event(std::shared_ptr<const std::string> frame) { enqueue({true, {}, std::move(frame)}); }

bool PageSession::send_frame(std::string_view frame_json) { return enqueue({true, std::string(frame_json)}); }

// What waited for the page goes with it, and the memory it took goes back to the system
// when that was much: a page cut off for not reading leaves nothing resident behind.
void PageSession::mark_closed() {
  std::deque<OutgoingFrame> dropped;
  std::size_t dropped_bytes = 0;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
    dropped_bytes = queued_bytes_;
    queued_bytes_ = 0;
  }
  if (dropped.empty()) return;
  dropped.clear();
  if (dropped_bytes >= kLargeMessage) give_freed_memory_back();
}

// Queues one frame; the single writer on the session's strand sends them in order.
bool PageSession::enqueue(OutgoingFrame out) {
  bool overflow = false;
  asio::any_io_executor start;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    // The frame being written does not count against the bound: it goes, or the watch
    // lets the page go. Past the bound a frame is still taken when nothing waits behind
    // that one, while the two of them are within the largest message: a page may be
    // sent two large answers at once.
    const bool within = queued_bytes_ + out.size() <= max_queued_bytes_ ||
                        (queue_.empty() && (writing_size_ == 0 || writing_size_ + out.size() <= max_message_));
    if (!within || queue_.size() + 1 > max_queued_frames_) {
      overflow = true;
    } else {
      queued_bytes_ += out.size();
      queue_.push_back(std::move(out));
      if (!writing_) {
        writing_ = true;
        start = ex_;  // open, so the session still holds its stream
      }
    }
  }
  if (overflow) {
    std::fprintf(stderr, "[Orvex] WARN: bridge: page '%s' fell behind; closing its connection\n", label_.c_str());
    close_now();
    return false;
  }
  if (start) asio::post(start, [self = shared_from_this()] { self->write_next(); });
  return true;
}

std::size_t PageSession::unsent_bytes() const {
  std::lock_guard lock(mutex_);
  return queued_bytes_ + writing_rest_;
}

// On the strand.
void PageSession::write_next() {
  bool more = false;
  // The frame just written goes now, not when the next one comes: a large reply must
  // not stay held by an idle page, nor the memory it took.
  bool large = false;
  {
    const OutgoingFrame written = std::exchange(current_, OutgoingFrame{});
    large = written.size() >= kLargeMessage;
  }
  if (large) give_freed_memory_back();
  {
    std::lock_guard lock(mutex_);
    writing_rest_ = writing_size_ = 0;
    if (closed_ || queue_.empty() || !ws_) {
      writing_ = false;
    } else {
      current_ = std::move(queue_.front());
      queue_.pop_front();
      queued_bytes_ -= current_.size();
      writing_rest_ = writing_size_ = current_.size();
      more = true;
    }
  }
  if (!more) {
    reading_window_.reset();
    if (reading_timer_) reading_timer_->cancel();
    release_stream_when_idle();
    return;
  }
  if (!reading_window_) begin_reading_window();
  current_written_ = 0;
  ws_->text(current_.text);
  write_piece();
}

// On the strand: the next piece of the frame being written, the last one ending it.
void PageSession::write_piece() {
  const std::array<asio::const_buffer, 3> parts{asio::buffer(current_.data),
                                                current_.shared ? asio::buffer(*current_.shared) : asio::const_buffer(),
                                                asio::buffer(current_.after)};
  const std::size_t size = current_.size();
  const std::size_t piece = std::min(kWrittenPiece, size - current_written_);
  const bool last = current_written_ + piece == size;
  ws_->async_write_some(last, frame_slice(parts, current_written_, piece),
                        [self = shared_from_this(), piece, last](beast::error_code ec, std::size_t) {
                          if (ec) {
                            self->mark_closed();
                            self->write_next();
                            return;
                          }
                          self->current_written_ += piece;
                          self->taken_bytes_ += piece;
                          {
                            std::lock_guard lock(self->mutex_);
                            self->writing_rest_ -= piece;
                          }
                          if (last) self->write_next();
                          else self->write_piece();
                        });
}

// On the strand, while anything waits for the page: the window must see it take the
// least rate's worth, or all that waited when the window began.
void PageSession::begin_reading_window() {
  if (!reading_timer_) return;
  const auto least = static_cast<std::size_t>(static_cast<double>(least_reading_rate_) *
                                              std::chrono::duration<double>(stalled_reader_limit_).count());
  reading_window_ =
      PaceWindow{std::chrono::steady_clock::now(), taken_bytes_, std::min(least, unsent_bytes()), ++window_rounds_};
  reading_timer_->expires_after(stalled_reader_limit_);
  reading_timer_->async_wait([self = shared_from_this(), round = window_rounds_](const boost::system::error_code& ec) {
    if (!ec) self->check_reading_window(round);
  });
}

void PageSession::check_reading_window(std::uint64_t round) {
  if (!reading_window_ || reading_window_->round != round) return;
  const std::size_t taken = taken_bytes_ - reading_window_->at;
  if (taken >= reading_window_->need) {
    reading_window_.reset();
    if (unsent_bytes() > 0) begin_reading_window();
    return;
  }
  const std::size_t waiting = unsent_bytes();
  reading_window_.reset();
  std::fprintf(stderr,
               "[Orvex] WARN: bridge: page '%s' took %zu bytes in %lld s while %zu waited for it; closing its connection\n",
               label_.c_str(), taken, static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                          stalled_reader_limit_).count()),
               waiting);
  close_now();
}

}  // namespace qx::platform
