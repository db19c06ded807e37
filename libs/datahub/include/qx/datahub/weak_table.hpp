#pragma once
// A map of weak handles: the hub's single-flight and gate tables. An entry lives only
// while a caller holds its value; every use first drops the entries whose value is
// gone, so a table cannot grow with keys that were used once (one per symbol ever
// charted, say) and then forgotten.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "qx/model/symbol.hpp"

namespace qx {

inline std::size_t hash_combine(std::size_t seed, std::size_t h) {
  return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// (source key, symbol): the key of the per-symbol gates and of the daily references.
using SourceSymbol = std::pair<std::string, SymbolId>;

struct SourceSymbolHash {
  std::size_t operator()(const SourceSymbol& k) const noexcept {
    return hash_combine(std::hash<std::string>{}(k.first), std::hash<SymbolId>{}(k.second));
  }
};

template <class K, class V, class Hash = std::hash<K>>
class WeakTable {
 public:
  using Map = std::unordered_map<K, std::weak_ptr<V>, Hash>;

  // The live value of the key, else a new one from `make()` that the table now names.
  template <class Make>
  std::shared_ptr<V> get_or_insert(const K& key, Make&& make) {
    std::lock_guard lock(m_);
    purge_locked();
    auto& slot = map_[key];
    if (auto live = slot.lock()) return live;
    std::shared_ptr<V> fresh = make();
    slot = fresh;
    return fresh;
  }

  // Runs `f` on the purged map under the table's lock (for joins with rules of their own).
  template <class F>
  decltype(auto) with_map(F&& f) {
    std::lock_guard lock(m_);
    purge_locked();
    return f(map_);
  }

  // Live entries (purges first).
  std::size_t size() {
    std::lock_guard lock(m_);
    purge_locked();
    return map_.size();
  }
  // Entries held, dead or alive, without purging (for tests of the purge).
  std::size_t raw_size() const {
    std::lock_guard lock(m_);
    return map_.size();
  }

 private:
  void purge_locked() {
    for (auto it = map_.begin(); it != map_.end();) {
      if (it->second.expired()) it = map_.erase(it);
      else ++it;
    }
  }

  mutable std::mutex m_;
  Map map_;
};

}  // namespace qx
