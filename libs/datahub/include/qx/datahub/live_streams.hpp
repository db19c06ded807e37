#pragma once
// The hub's live upstream streams: at most one per source key, symbol and upstream
// timeframe, however many subscribers watch it (live_connection.hpp opens and joins them,
// live_relay.hpp reads them). Besides the table: the connect locks that keep two
// subscribers from opening the same upstream twice, the ids of connections and
// subscribers, and the broadcast on which the tail refresh hands fetched bars to every
// live stream task.
//
//   LiveStreamTable& streams = hub.live_streams();
//   streams.with_streams([&](auto& table) { ... });  // under the table's lock; never wait inside
//   streams.drop_if([&](const LiveConnectKey& key) { return key.provider_id == id; });

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qx/datahub/weak_table.hpp"
#include "qx/model/stream_messages.hpp"
#include "qx/model/symbol.hpp"
#include "qx/runtime/sync.hpp"

namespace qx {

// The key of a live upstream stream and of its connect lock: the streaming adapter's
// source key, the symbol and the timeframe the adapter streams for the request.
struct LiveConnectKey {
  std::string source_key;
  SymbolId symbol;
  Timeframe timeframe;
  // The streaming adapter's id: configuration changes find a provider's streams by it
  // (a source key may carry an endpoint or a variant suffix).
  std::string provider_id;
  bool operator==(const LiveConnectKey&) const = default;
};
struct LiveConnectKeyHash {
  std::size_t operator()(const LiveConnectKey& k) const noexcept;
};

// A record of the table; defined by the live-connection code.
struct LiveStreamEntry;

// A message of the bar refresh broadcast: (source key, event).
using SourceStreamEvent = std::pair<std::string, StreamEvent>;

inline constexpr std::size_t kStreamEventsCapacity = 4096;

class LiveStreamTable {
 public:
  using Table = std::unordered_map<LiveConnectKey, std::shared_ptr<LiveStreamEntry>, LiveConnectKeyHash>;

  // Runs `f(table)` under the table's lock. Never wait inside.
  template <class F>
  decltype(auto) with_streams(F&& f) {
    std::lock_guard lock(m_);
    return f(streams_);
  }
  std::size_t active_count() const;
  // provider id -> its open upstream streams.
  std::map<std::string, std::uint64_t> count_by_provider() const;
  // Forgets the streams whose key matches; their entries are released after the lock,
  // which stops a stream once its relay and subscribers let go.
  void drop_if(const std::function<bool(const LiveConnectKey&)>& matches);

  // A one-permit gate shared by the callers of one key while any of them holds it.
  std::shared_ptr<rt::Semaphore> connect_lock(const LiveConnectKey& key);
  std::uint64_t take_stream_id() { return next_stream_id_.fetch_add(1); }
  std::uint64_t take_subscriber_id() { return next_subscriber_id_.fetch_add(1); }

  // The tail refresh publishes here; each live stream task subscribes.
  rt::BroadcastReceiver<SourceStreamEvent> subscribe_events() const { return events_.subscribe(); }
  std::size_t publish_event(std::string source_key, StreamEvent event) {
    return events_.send(SourceStreamEvent{std::move(source_key), std::move(event)});
  }

 private:
  mutable std::mutex m_;
  Table streams_;  // guarded by m_
  WeakTable<LiveConnectKey, rt::Semaphore, LiveConnectKeyHash> connect_locks_;
  std::atomic<std::uint64_t> next_stream_id_{1};
  std::atomic<std::uint64_t> next_subscriber_id_{1};
  rt::BroadcastSender<SourceStreamEvent> events_{kStreamEventsCapacity};
};

}  // namespace qx
