// A resource of a channel that a stream thread may still hold after the caller side has
// let go of it: the slot hands out shared owners, so whatever a thread took stays alive
// until the thread drops it.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace kodr::unit {

template <typename T>
class SharedSlot {
 public:
  std::shared_ptr<T> Load() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void Store(std::shared_ptr<T> value) {
    std::shared_ptr<T> old;
    std::lock_guard lock(mutex_);
    old = std::exchange(value_, std::move(value));
  }
  std::shared_ptr<T> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, nullptr);
  }
  // Empties the slot if it still holds `value`; true when it did.
  bool Drop(const std::shared_ptr<T>& value) {
    std::shared_ptr<T> old;
    std::lock_guard lock(mutex_);
    if (value_ != value) return false;
    old = std::exchange(value_, nullptr);
    return true;
  }
  explicit operator bool() const { return Load() != nullptr; }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> value_;
};

}  // namespace kodr::unit
