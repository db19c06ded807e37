#pragma once
// The running live subscriptions of the panes, by subscription key.
//
// Ownership decides which subscription may store its stream: registering takes the key
// (and ends the key's running stream), storing succeeds only while the key is still
// owned by the same id, and a forwarder that ends removes the key's stream only while
// it still carries its own id. Closing a pane hands the key to a fresh id nobody holds,
// so a subscription still connecting for it discards its stream. Releasing an entry
// drops the stream handle, whose owner stops the data hub's stream.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commands/context.hpp"
#include "qx/runtime/task.hpp"

namespace qx::app::charts {

class LiveStreamRegistry {
 public:
  // owners[key] := id; the key's stream is released; subscription_counts[key] += 1.
  void register_owner(const std::string& key, std::uint64_t id);
  // streams[key] := handle when owners[key] is still `id`; false (handle released) otherwise.
  bool store(const std::string& key, std::uint64_t id, std::shared_ptr<void> handle);
  // Removes streams[key] only when it carries `id`.
  void forwarder_ended(const std::string& key, std::uint64_t id);
  // Without an id: removes owner and stream; with one, only when it owns the key.
  void unsubscribe(const std::string& key, std::optional<std::uint64_t> id);
  // A pane closes: the key's stream goes and its ownership moves to `fresh_id`
  // (or is dropped when the key never had a subscription).
  void close(const std::string& key, std::uint64_t fresh_id);

  std::optional<std::uint64_t> owner(const std::string& key) const;
  bool has_stream(const std::string& key) const;
  std::size_t stream_count() const;

 private:
  struct Entry {
    std::shared_ptr<void> handle;
    std::uint64_t id = 0;
  };
  mutable std::mutex mutex_;
  std::map<std::string, std::uint64_t, std::less<>> owners_;
  std::map<std::string, Entry, std::less<>> streams_;
  std::map<std::string, std::uint64_t, std::less<>> subscription_counts_;
};

}  // namespace qx::app::charts

namespace qx::app::bodies {
rt::Task<platform::Reply> subscribe_live_chart_stream(CommandContext& ctx);
rt::Task<platform::Reply> subscribe_live_bars(CommandContext& ctx);
}  // namespace qx::app::bodies
