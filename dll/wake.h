// What a thread with nothing to do sleeps on until another gives it something. A wake-up
// stays set until the sleeper resets it, so one that comes between the sleeper's look
// and its sleep is not lost; and it belongs to one sleeper, so no other thread resets it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kodr {

class Wake {
 public:
  void Set() {
    {
      std::lock_guard lock(mutex_);
      set_ = true;
    }
    changed_.notify_all();
  }
  void Reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
  }
  // Sleeps until set.
  void Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return set_; });
  }
  // Sleeps for `pause` whatever is set meanwhile, unless `stop` turns true (and a Set
  // announces it).
  void Sleep(std::chrono::milliseconds pause, const std::atomic<bool>& stop) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, pause, [&stop] { return stop.load(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

}  // namespace kodr
