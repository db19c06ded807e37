// Loads nobody waits for any more: a load or an earlier page superseded by its pane's
// next load, ended by the pane's close or left by a page that went stops where it
// waits and answers at once, while a fetch another load still wants goes on. A request
// that reached the source stays counted against the provider's bucket; only one dropped
// before it went out costs nothing. The source is the bridge adapter over HTTP, stood in
// for by a server on 127.0.0.1 that holds each request for bars until the test lets it
// go or the client hangs up.

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <map>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "../../libs/adapters/tests/loopback_server.hpp"
#include "chart_test_kit.hpp"
#include "page_wire.hpp"
#include "charts/chart_service.hpp"
#include "qx/adapters/transport/rate_limiter.hpp"
#include "qx/datahub/history.hpp"
#include "qx/datahub/hub.hpp"

namespace qx::test {
namespace {

using Kind = platform::Reply::Kind;

// The code of the symbol a request for bars names ("...symbol=CRYPTO%3ABRIDGE%3ACODE&...").
std::string requested_code(const std::string& target) {
  const auto at = target.find("symbol=");
  if (at == std::string::npos) return {};
  const auto end = target.find('&', at);
  std::string value = target.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
  for (const char* colon : {"%3A", "%3a", ":"}) {
    const auto last = value.rfind(colon);
    if (last != std::string::npos) return value.substr(last + std::strlen(colon));
  }
  return value;
}

// A bridge whose requests for bars wait, each until the test releases its symbol or the
// client hangs up; symbols the test names are answered at once.
class HeldBridge {
 public:
  HeldBridge() {
    server_ = std::make_unique<LoopbackServer>([this](TcpConn& conn) { serve(conn); });
  }
  ~HeldBridge() {
    release_all();
    server_.reset();
  }

  std::string base() const { return server_->base(); }
  void answer_at_once(const std::string& code) {
    std::lock_guard lock(m_);
    at_once_.insert(code);
  }
  void release(const std::string& code) {
    std::lock_guard lock(m_);
    released_.insert(code);
    cv_.notify_all();
  }
  // Answers the symbol's first `n` requests at once and holds the later ones.
  void answer_first(const std::string& code, std::size_t n) {
    std::lock_guard lock(m_);
    first_at_once_[code] = n;
  }
  // Answers with the five minutes before the request's end, where it names one, as a
  // page of earlier history.
  void answer_before_end() {
    std::lock_guard lock(m_);
    before_end_ = true;
  }
  // Holds the symbol's requests from now on, whatever was answered before.
  void hold(const std::string& code) {
    std::lock_guard lock(m_);
    at_once_.erase(code);
    released_.erase(code);
  }
  void release_all() {
    std::lock_guard lock(m_);
    all_released_ = true;
    cv_.notify_all();
  }
  std::size_t arrived(const std::string& code) {
    std::lock_guard lock(m_);
    return arrived_[code];
  }
  std::size_t abandoned(const std::string& code) {
    std::lock_guard lock(m_);
    return abandoned_[code];
  }
  std::size_t answered(const std::string& code) {
    std::lock_guard lock(m_);
    return answered_[code];
  }
  // Waits until `count(code)` reaches n; false when the hang guard ran out first.
  bool wait_for(std::size_t (HeldBridge::*count)(const std::string&), const std::string& code, std::size_t n) {
    return eventually([&] { return (this->*count)(code) >= n; });
  }

 private:
  void serve(TcpConn& conn) {
    const auto request = parse_head(read_head(conn));
    if (request.target.rfind("/bars", 0) != 0) {
      conn.write(http_reply(200, "[]"));
      return;
    }
    const std::string code = requested_code(request.target);
    bool at_once = false;
    std::optional<std::int64_t> end;
    {
      std::lock_guard lock(m_);
      const std::size_t n = ++arrived_[code];
      const auto first = first_at_once_.find(code);
      at_once = at_once_.contains(code) || (first != first_at_once_.end() && n <= first->second);
      if (before_end_) end = query_number(request.target, "end_time");
      cv_.notify_all();
    }
    if (!at_once && !held_until_released_or_hung_up(conn, code)) {
      std::lock_guard lock(m_);
      ++abandoned_[code];
      return;
    }
    // Counted before it is written: the client may have read the answer, and the test
    // asked for the count, before this thread would come back from the write.
    {
      std::lock_guard lock(m_);
      ++answered_[code];
    }
    conn.write(http_reply(200, minutes_json(end)));
  }

  // True once the test released the symbol; false when the client hung up first (the
  // request asks for "Connection: close", so anything readable is the end of the stream).
  bool held_until_released_or_hung_up(TcpConn& conn, const std::string& code) {
    for (;;) {
      {
        std::unique_lock lock(m_);
        if (all_released_ || released_.contains(code)) return true;
      }
      pollfd p{conn.native_handle(), POLLIN | POLLRDHUP, 0};
      if (::poll(&p, 1, 5) > 0) {
        char b = 0;
        if (::recv(conn.native_handle(), &b, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return false;
      }
    }
  }

  static std::optional<std::int64_t> query_number(const std::string& target, const std::string& key) {
    const auto at = target.find(key + "=");
    if (at == std::string::npos) return std::nullopt;
    return std::stoll(target.substr(at + key.size() + 1));
  }

  // Five closed minutes before the current one, or before `end`.
  static std::string minutes_json(std::optional<std::int64_t> end = std::nullopt) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const std::int64_t minute = (end ? std::min(*end + 1, now) : now) / kMin * kMin;
    std::string body = "[";
    for (int i = 5; i >= 1; --i) {
      const std::string c = std::to_string(100 + i);
      body += (i == 5 ? "" : ",");
      body += R"({"time":)" + std::to_string(minute - i * kMin) + R"(,"open":)" + c + R"(,"high":)" + c +
              R"(,"low":)" + c + R"(,"close":)" + c + R"(,"volume":5})";
    }
    return body + "]";
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::set<std::string> at_once_, released_;
  std::map<std::string, std::size_t> first_at_once_;
  bool before_end_ = false;
  bool all_released_ = false;
  std::map<std::string, std::size_t> arrived_, abandoned_, answered_;
  std::unique_ptr<LoopbackServer> server_;
};

class ChartLoadEnd : public CommandFixture {
 protected:
  ChartLoadEnd() {
    EXPECT_TRUE(h.hub()->apply_provider_settings("bridge-crypto", true, std::nullopt, false, bridge.base()));
    limiter = h.hub()->providers().rate_limiter("bridge-crypto");
    EXPECT_TRUE(limiter);
    // The bucket full, and its refill held back for the length of the test: every token
    // a request takes stays taken unless it is given back, so the budget can be counted.
    frozen = adapters::SteadyClock::now() + std::chrono::hours(1);
    if (limiter) limiter->tokens_at(frozen);
    idle_uses = limiter.use_count();
  }

  double tokens() { return limiter->tokens_at(frozen); }

  // What a pane stops wanting ends at once, while the source still holds its request: the
  // call answers and the request is abandoned at the source. Not within this long says
  // it never will, so a load that runs on for the source fails here instead of waiting
  // out the hang guard, once for every wait behind it.
  static constexpr std::chrono::seconds kAtOnce{20};
  // The reply to `id`, or "<no reply>" when it did not come within kAtOnce.
  static platform::Reply reply_at_once(RecordingPage& on, std::uint64_t id) {
    if (!eventually([&] { return on.has(id); }, kAtOnce)) return platform::Reply::error("<no reply>");
    return on.wait(id);
  }
  bool abandoned_at_once(const std::string& code) {
    return eventually([&] { return bridge.abandoned(code) >= 1; }, kAtOnce);
  }

  // Every request to the bridge holds its limiter from its wait for a token until it has
  // ended, answered or dropped, and only then: once the holders are back to those before
  // any load (and the `left` requests the test knows to be waiting), no other request is
  // left that could still spend or give back a token.
  bool no_request_in_flight(long left = 0) {
    return eventually([&] { return limiter.use_count() == idle_uses + left; }, kAtOnce);
  }

  // Takes every token of the bucket, so that the next request waits for one.
  void drain_bucket() {
    while (!limiter->try_acquire_at(adapters::RequestPriority::High, frozen)) {
    }
  }

  // Sends a load of `code` into the pane `key` of `on` without waiting for its answer, as
  // a page's socket hands it over: a pane's loads take their places in the order sent.
  void send_load(std::uint64_t id, const std::string& key, const std::string& code,
                 const std::shared_ptr<RecordingPage>& on) {
    wire.send(make_call(id, "fetch_bars_binary",
                                  R"({"symbolId":"CRYPTO:BRIDGE:)" + code + R"(","timeframe":"1m","limit":50,)"
                                  R"("sessionKey":")" + key + R"("})",
                                  on));
  }

  // Sends a request for the page before what the pane `key` of `on` holds, as `command`
  // ("fetch_earlier_chart_page" or "fetch_earlier_bars_binary").
  void send_earlier(std::uint64_t id, const std::string& command, const std::string& key, const std::string& code,
                    const std::shared_ptr<RecordingPage>& on) {
    wire.send(make_call(id, command,
                                  R"({"symbolId":"CRYPTO:BRIDGE:)" + code + R"(","timeframe":"1m","limit":50,)"
                                  R"("sessionKey":")" + key + R"("})",
                                  on));
  }

  // The text of an error reply: the message of an error object, or a plain error text.
  static std::string load_error_text(const platform::Reply& r) {
    EXPECT_EQ(r.kind, Kind::Error) << r.body;
    auto v = json::parse_json(r.body);
    if (v && v->is_string()) return v->as_string();
    if (!v || !v->is_object() || !v->get("message") || !v->get("message")->is_string()) return r.body;
    return v->get("message")->as_string();
  }

  // Loads `code` into the panes w1:p1 (call `first`) and then w1:p2 (call `second`), the
  // second joining the first's fetch while the source holds it; false if it never joins.
  bool two_panes_share_a_load(std::uint64_t first, std::uint64_t second, const std::string& code) {
    const auto symbol = *SymbolId::parse("CRYPTO:BRIDGE:" + code);
    send_load(first, "w1:p1", code, page);
    if (!bridge.wait_for(&HeldBridge::arrived, code, 1)) return false;
    send_load(second, "w1:p2", code, page);
    return eventually([&] { return h.hub()->history().flights().history_callers_for_testing(symbol) >= 2; });
  }

  // The ways a pane stops wanting what it waits for.
  enum class Unwanted { kSuperseded, kClosed, kPageGone };
  // Makes the pane `key` of `on` stop wanting it: by a next load (of `next_code`, which
  // the source answers at once), by its close, or by its page going. Answers the pane's
  // word for what it no longer wants.
  std::string stop_wanting(Unwanted how, const std::string& key, const std::string& next_code,
                           const std::shared_ptr<RecordingPage>& on, std::uint64_t& id) {
    switch (how) {
      case Unwanted::kSuperseded: {
        const auto next = ++id;
        send_load(next, key, next_code, on);
        EXPECT_EQ(on->wait(next).kind, Kind::Binary);
        return "chart load superseded";
      }
      case Unwanted::kClosed: {
        const auto close = ++id;
        h.dispatcher.handle(make_call(close, "close_chart_session", R"({"sessionKey":")" + key + R"("})", on));
        EXPECT_EQ(on->wait(close).body, "null");
        return "chart session closed";
      }
      case Unwanted::kPageGone:
        on->close();
        h.app.release_page(on->serial());
        return "chart session closed";
    }
    return {};
  }

  HeldBridge bridge;
  std::shared_ptr<adapters::RateLimiter> limiter;
  long idle_uses = 0;
  adapters::Instant frozen;
  PageWire wire{h.app, h.dispatcher};
};

// A load the pane no longer wants answers at once with the pane's word for it and its
// request is abandoned upstream. The request had reached the source, which counts it
// whether or not anybody waits for the answer: its token stays spent.
TEST_F(ChartLoadEnd, ALoadNobodyWaitsForStopsAndItsSentRequestStaysCounted) {
  struct Case {
    const char* name;
    const char* code;
    Unwanted how;
  };
  const Case cases[] = {
      {"superseded by the pane's next load", "SUPA", Unwanted::kSuperseded},
      {"its pane closed", "CLOSEA", Unwanted::kClosed},
      {"its page went", "GONEA", Unwanted::kPageGone},
  };
  bridge.answer_at_once("NEXTA");
  std::uint64_t id = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto on = std::make_shared<RecordingPage>();
    const std::string key = std::string("w1:") + c.code;
    const double full = tokens();
    const auto load = ++id;
    send_load(load, key, c.code, on);
    ASSERT_TRUE(bridge.wait_for(&HeldBridge::arrived, c.code, 1));
    EXPECT_EQ(tokens(), full - 1.0);

    const std::string word = stop_wanting(c.how, key, "NEXTA", on, id);
    // Answered while the source still holds the request: nobody waited for the source.
    ASSERT_EQ(load_error_text(reply_at_once(*on, load)), word);
    ASSERT_TRUE(abandoned_at_once(c.code));
    EXPECT_EQ(bridge.answered(c.code), 0u);
    // Spent: the held request's token, and the superseding load's.
    ASSERT_TRUE(no_request_in_flight());
    const double spent = word == "chart load superseded" ? 2.0 : 1.0;
    EXPECT_EQ(tokens(), full - spent);
  }
}

// A load still waiting for its token when its pane closes or its page goes stops there:
// nothing reaches the source and no token is taken.
TEST_F(ChartLoadEnd, ALoadWaitingForItsTokenStopsWithoutTakingOne) {
  struct Case {
    const char* name;
    const char* code;
    Unwanted how;
  };
  const Case cases[] = {
      {"its pane closed", "WCLOSE", Unwanted::kClosed},
      {"its page went", "WGONE", Unwanted::kPageGone},
  };
  drain_bucket();
  std::uint64_t id = 1500;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto on = std::make_shared<RecordingPage>();
    const std::string key = std::string("w1:") + c.code;
    const auto load = ++id;
    send_load(load, key, c.code, on);
    // Its request holds the limiter while it waits for a token.
    ASSERT_TRUE(eventually([&] { return limiter.use_count() > idle_uses; }));

    const std::string word = stop_wanting(c.how, key, "", on, id);
    ASSERT_EQ(load_error_text(reply_at_once(*on, load)), word);
    ASSERT_TRUE(no_request_in_flight());
    EXPECT_EQ(bridge.arrived(c.code), 0u);
    EXPECT_EQ(tokens(), 0.0);
  }
}

// A trader flicking through more symbols than the bucket holds, each load reaching the
// source before the next supersedes it: the source sees as many requests as the bucket
// holds and no more, however many of them nobody waits for. The loads beyond wait for a
// token and, superseded while they wait, stop without one; the last symbol's load goes
// out with the next token the bucket gets.
TEST_F(ChartLoadEnd, AFlickThroughSymbolsSendsNoMoreThanTheBucketAllows) {
  const int full = static_cast<int>(tokens());
  const int flicks = full + 10;
  auto code = [](int i) { return "FLICK" + std::to_string(100 + i); };
  auto arrived = [&] {
    std::size_t n = 0;
    for (int i = 0; i < flicks; ++i) n += bridge.arrived(code(i));
    return n;
  };
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < flicks; ++i) {
    ids.push_back(2000 + static_cast<std::uint64_t>(i));
    send_load(ids.back(), "w1:p1", code(i), page);
    if (i < full) {
      ASSERT_TRUE(bridge.wait_for(&HeldBridge::arrived, code(i), 1)) << code(i);
    }
  }
  for (int i = 0; i + 1 < flicks; ++i) EXPECT_EQ(load_error_text(page->wait(ids[i])), "chart load superseded");
  // Left in flight: the last load, waiting for its token.
  ASSERT_TRUE(no_request_in_flight(1));
  EXPECT_EQ(arrived(), static_cast<std::size_t>(full));
  EXPECT_EQ(tokens(), 0.0);
  for (int i = 0; i + 1 < flicks; ++i) EXPECT_EQ(bridge.answered(code(i)), 0u) << code(i);

  // The bucket's next token (its refill is held back) lets the last symbol's load out.
  const std::string last = code(flicks - 1);
  limiter->give_back();
  ASSERT_TRUE(bridge.wait_for(&HeldBridge::arrived, last, 1)) << "the last symbol never reached the source";
  bridge.release(last);
  const auto answered = page->wait(ids.back());
  ASSERT_EQ(answered.kind, Kind::Binary) << answered.body;
  EXPECT_EQ(read_bars(answered.body).count, 5u);
  EXPECT_EQ(arrived(), static_cast<std::size_t>(full) + 1);
  EXPECT_EQ(tokens(), 0.0);
}

// Two panes share one upstream fetch of a symbol. The pane that closes answers at once;
// the fetch goes on for the pane that still wants it, which gets its bars from the one
// request the source saw.
TEST_F(ChartLoadEnd, AFetchSharedWithALoadStillWantedGoesOn) {
  ASSERT_TRUE(two_panes_share_a_load(9001, 9002, "SHARED"));

  const auto close = call("close_chart_session", R"({"sessionKey":"w1:p1"})");
  EXPECT_EQ(close, "null");
  ASSERT_EQ(load_error_text(reply_at_once(*page, 9001)), "chart session closed");

  bridge.release("SHARED");
  const auto shared = page->wait(9002);
  ASSERT_EQ(shared.kind, Kind::Binary) << shared.body;
  EXPECT_EQ(read_bars(shared.body).count, 5u);
  EXPECT_EQ(bridge.arrived("SHARED"), 1u);
  EXPECT_EQ(bridge.abandoned("SHARED"), 0u);
  EXPECT_EQ(bridge.answered("SHARED"), 1u);
}

// An earlier page the pane no longer wants (its session replaced by the pane's next load,
// the pane closed, its page gone) answers at once with the pane's word for it and its
// request is abandoned upstream; the request had reached the source, so its token stays
// spent.
TEST_F(ChartLoadEnd, AnEarlierPageNobodyWaitsForStopsAndItsSentRequestStaysCounted) {
  struct Case {
    const char* name;
    const char* command;
    const char* code;
    Unwanted how;
  };
  const Case cases[] = {
      {"superseded by the pane's next load", "fetch_earlier_chart_page", "PSUP", Unwanted::kSuperseded},
      {"its pane closed", "fetch_earlier_bars_binary", "PCLOSE", Unwanted::kClosed},
      {"its page went", "fetch_earlier_chart_page", "PGONE", Unwanted::kPageGone},
  };
  bridge.answer_at_once("PNEXT");
  std::uint64_t id = 4000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto on = std::make_shared<RecordingPage>();
    const std::string key = std::string("w1:") + c.code;
    bridge.answer_at_once(c.code);
    const auto load = ++id;
    send_load(load, key, c.code, on);
    ASSERT_EQ(on->wait(load).kind, Kind::Binary);
    ASSERT_EQ(bridge.arrived(c.code), 1u);

    bridge.hold(c.code);
    const double full = tokens();
    const auto earlier = ++id;
    send_earlier(earlier, c.command, key, c.code, on);
    ASSERT_TRUE(bridge.wait_for(&HeldBridge::arrived, c.code, 2));
    EXPECT_EQ(tokens(), full - 1.0);

    const std::string word = stop_wanting(c.how, key, "PNEXT", on, id);
    // Answered while the source still holds the page's request.
    ASSERT_EQ(load_error_text(reply_at_once(*on, earlier)), word);
    ASSERT_TRUE(abandoned_at_once(c.code));
    EXPECT_EQ(bridge.answered(c.code), 1u);  // the load's request only
    // Spent: the page's request, and the superseding load's.
    ASSERT_TRUE(no_request_in_flight());
    const double spent = word == "chart load superseded" ? 2.0 : 1.0;
    EXPECT_EQ(tokens(), full - spent);
  }
}

// Two panes of one symbol ask for the same earlier page and share its fetch. The pane
// that closes answers at once; the fetch goes on for the other pane, whose page comes
// from the one request the source saw.
TEST_F(ChartLoadEnd, AnEarlierPageSharedWithAPaneStillWaitingGoesOn) {
  const auto symbol = *SymbolId::parse("CRYPTO:BRIDGE:PSHARED");
  // Both panes take their bars from one fetch, so both end at the same oldest bar.
  ASSERT_TRUE(two_panes_share_a_load(5001, 5002, "PSHARED"));
  bridge.release("PSHARED");
  ASSERT_EQ(page->wait(5001).kind, Kind::Binary);
  ASSERT_EQ(page->wait(5002).kind, Kind::Binary);
  ASSERT_EQ(bridge.arrived("PSHARED"), 1u);

  bridge.hold("PSHARED");
  send_earlier(5003, "fetch_earlier_chart_page", "w1:p1", "PSHARED", page);
  ASSERT_TRUE(bridge.wait_for(&HeldBridge::arrived, "PSHARED", 2));
  send_earlier(5004, "fetch_earlier_chart_page", "w1:p2", "PSHARED", page);
  ASSERT_TRUE(eventually([&] { return h.hub()->history().flights().history_callers_for_testing(symbol) >= 2; }));

  EXPECT_EQ(call("close_chart_session", R"({"sessionKey":"w1:p1"})"), "null");
  ASSERT_EQ(load_error_text(reply_at_once(*page, 5003)), "chart session closed");

  bridge.release("PSHARED");
  const auto shared = page->wait(5004);
  EXPECT_EQ(shared.kind, Kind::Binary) << shared.body;
  EXPECT_EQ(bridge.arrived("PSHARED"), 2u);
  EXPECT_EQ(bridge.abandoned("PSHARED"), 0u);
  EXPECT_EQ(bridge.answered("PSHARED"), 2u);
}

// The history fetched ahead of a scroll is for the pane that scrolled: once the pane
// closes, the fetch ahead stops where it waits at the source. It had reached the source,
// so its token stays spent.
TEST_F(ChartLoadEnd, HistoryFetchedAheadForAPaneThatClosedStops) {
  bridge.answer_before_end();
  bridge.answer_first("PAHEAD", 2);  // the load and the earlier page; the fetch ahead is held
  send_load(6001, "w1:p1", "PAHEAD", page);
  ASSERT_EQ(page->wait(6001).kind, Kind::Binary);
  const double full = tokens();
  wire.send(make_call(6002, "fetch_earlier_chart_page",
                      R"({"symbolId":"CRYPTO:BRIDGE:PAHEAD","timeframe":"1m","limit":50,"sessionKey":"w1:p1",)"
                      R"("lookahead":1})",
                      page));
  const auto earlier = page->wait(6002);
  ASSERT_EQ(earlier.kind, Kind::Binary) << earlier.body;
  ASSERT_TRUE(bridge.wait_for(&HeldBridge::arrived, "PAHEAD", 3)) << "nothing was fetched ahead";
  EXPECT_EQ(tokens(), full - 2.0);

  std::uint64_t id = 6100;
  EXPECT_EQ(stop_wanting(Unwanted::kClosed, "w1:p1", "", page, id), "chart session closed");
  ASSERT_TRUE(abandoned_at_once("PAHEAD"));
  EXPECT_EQ(bridge.answered("PAHEAD"), 2u);
  ASSERT_TRUE(no_request_in_flight());
  EXPECT_EQ(tokens(), full - 2.0);
}

}  // namespace
}  // namespace qx::test
