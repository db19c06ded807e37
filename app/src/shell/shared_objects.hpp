#pragma once
// The shell's registry of shared objects, one per type: what set-up registers and
// what the command dispatcher hands to the commands that declare them. Registering a
// type a second time keeps the first object.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace qx::app {

class SharedObjects {
 public:
  // True when `obj` was registered; false when the type already had an object.
  template <class T>
  bool manage(std::shared_ptr<T> obj) {
    std::lock_guard lock(mutex_);
    return objects_.try_emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(obj))).second;
  }

  // Lets every object go (those no one else holds are destroyed), outside the lock.
  void clear() {
    std::unordered_map<std::type_index, std::shared_ptr<void>> gone;
    std::lock_guard lock(mutex_);
    gone.swap(objects_);
  }

  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(std::type_index(typeid(T)));
    return it == objects_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace qx::app
