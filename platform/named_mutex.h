// A mutex shared by name between all processes of the user, released when a holder
// dies. Not recursive.
#pragma once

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
  void Unlock();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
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
