// A mutex shared by name between all processes of the user, released when a holder
// dies. Not recursive. Every wait for it has a bound: a holder that is stopped (a
// debugger, a suspended job, a frozen group) must not stop everyone else.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kodr::platform {

enum class LockWait {
  kHeld,
  kExpired,      // someone else held it for the whole wait
  kUnavailable,  // there is nothing to lock with (see NamedMutexUnavailable)
};

class NamedMutex {
 public:
  explicit NamedMutex(const std::string& name);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Lock, giving up after `timeoutMs`. A mutex that cannot be made is never taken as
  // held: unlocked work beside another process's would be worse than a refusal.
  LockWait LockFor(std::uint32_t timeoutMs);
  // Only after kHeld.
  void Unlock();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Why named mutexes cannot be made in this process, naming the places tried and their
// owners; nullopt when they can.
std::optional<std::string> NamedMutexUnavailable();

// Holds the mutex when it could be had within the time given; owns() says whether and
// wait() why not.
class NamedMutexTimedLock {
 public:
  NamedMutexTimedLock(NamedMutex& m, std::uint32_t timeoutMs)
      : m_(m), wait_(m.LockFor(timeoutMs)) {}
  ~NamedMutexTimedLock() {
    if (owns()) m_.Unlock();
  }
  NamedMutexTimedLock(const NamedMutexTimedLock&) = delete;
  NamedMutexTimedLock& operator=(const NamedMutexTimedLock&) = delete;
  bool owns() const { return wait_ == LockWait::kHeld; }
  LockWait wait() const { return wait_; }

 private:
  NamedMutex& m_;
  LockWait wait_;
};

}  // namespace kodr::platform
