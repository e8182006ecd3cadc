// A mutex shared by name between all processes of the user, released when a holder
// dies. Not recursive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kodr::platform {

class NamedMutex {
 public:
  explicit NamedMutex(const std::string& name);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  void Lock();
  // Lock, giving up after `timeoutMs`: false when the mutex was not had by then. For
  // locks another process may hold while it waits on the network.
  bool TryLockFor(std::uint32_t timeoutMs);
  void Unlock();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Holds the mutex when it could be had within the time given; owns() says whether.
class NamedMutexTimedLock {
 public:
  NamedMutexTimedLock(NamedMutex& m, std::uint32_t timeoutMs)
      : m_(m), owns_(m.TryLockFor(timeoutMs)) {}
  ~NamedMutexTimedLock() {
    if (owns_) m_.Unlock();
  }
  NamedMutexTimedLock(const NamedMutexTimedLock&) = delete;
  NamedMutexTimedLock& operator=(const NamedMutexTimedLock&) = delete;
  bool owns() const { return owns_; }

 private:
  NamedMutex& m_;
  bool owns_;
};

class NamedMutexLock {
 public:
  explicit NamedMutexLock(NamedMutex& m) : m_(m) { m_.Lock(); }
  ~NamedMutexLock() { m_.Unlock(); }
  NamedMutexLock(const NamedMutexLock&) = delete;
  NamedMutexLock& operator=(const NamedMutexLock&) = delete;

 private:
  NamedMutex& m_;
};

}  // namespace kodr::platform
