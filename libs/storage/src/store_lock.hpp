#pragma once
// How an operation holds the store's one connection. Included only by the store's own
// source files.

#include <exception>
#include <mutex>

#include "qx/storage/store.hpp"
#include "sqlite.hpp"

namespace qx::storage {

namespace detail {

// Marks the lock poisoned when the operation leaves by a fault that unwinds through it
// rather than by returning a result.
class PoisonOnUnwind {
 public:
  explicit PoisonOnUnwind(bool& poisoned) : poisoned_(poisoned), pending_(std::uncaught_exceptions()) {}
  ~PoisonOnUnwind() {
    if (std::uncaught_exceptions() > pending_) poisoned_ = true;
  }
  PoisonOnUnwind(const PoisonOnUnwind&) = delete;
  PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;

 private:
  bool& poisoned_;
  int pending_;
};

}  // namespace detail

template <class F>
auto Store::locked(F&& work) {
  using R = decltype(work(std::declval<sql::Connection&>()));
  std::lock_guard lock(mutex_);
  if (poisoned_) return R(tl::unexpected(StorageError::lock_poisoned()));
  detail::PoisonOnUnwind guard(poisoned_);
  return work(*conn_);
}

// Test access to the lock, for showing what a fault inside an operation does.
struct StoreInternals {
  template <class F>
  static auto locked(Store& store, F&& work) {
    return store.locked(std::forward<F>(work));
  }
};

}  // namespace qx::storage
