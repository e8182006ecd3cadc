/*
 * An inner mutex guards the flag and the line of waiters: lock() takes a free mutex at once or
 * queues a Waiter on its own stack, and unlock() either clears held_ or passes ownership on with
 * held_ still true, so no newcomer can slip in between.
 */
#include "dll/unit/turn_mutex.h"

#include <condition_variable>

namespace kodr::unit {

struct TurnMutex::Waiter {
  std::condition_variable wake;
  Clock::time_point firstSince;  // when it came to the front of the line
  bool given = false;
  Waiter* next = nullptr;
};

bool TurnMutex::Due(Clock::time_point now) const {
  return first_ != nullptr && now - first_->firstSince >= kTurn;
}

void TurnMutex::Dequeue(Clock::time_point now) {
  first_ = first_->next;
  if (first_ == nullptr) {
    last_ = nullptr;
    return;
  }
  first_->firstSince = now;
  first_->wake.notify_one();
}

void TurnMutex::lock() {
  std::unique_lock lock(mutex_);
  if (!held_ && !Due(Clock::now())) {
    held_ = true;
    return;
  }
  Waiter self;
  if (last_ != nullptr) {
    last_->next = &self;
  } else {
    first_ = &self;
    self.firstSince = Clock::now();
  }
  last_ = &self;
  for (;;) {
    if (first_ == &self) {
      self.wake.wait_for(lock, kLook);
    } else {
      self.wake.wait(lock);
    }
    if (self.given) return;
    if (first_ == &self && !held_) {
      held_ = true;
      Dequeue(Clock::now());
      return;
    }
  }
}

void TurnMutex::unlock() {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  if (!Due(now)) {
    held_ = false;
    return;
  }
  // Kept by reference because Dequeue moves first_ on; the waiter cannot return and destroy it
  // before mutex_ is released.
  Waiter& next = *first_;
  Dequeue(now);
  next.given = true;
  next.wake.notify_one();
}

}  // namespace kodr::unit
