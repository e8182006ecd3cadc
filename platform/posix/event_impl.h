// Events as eventfd counters, so a wait can also watch the connections of overlapped
// driver requests that complete into the event.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/event.h"

namespace kodr::platform::posix {

// A request that completes when its file descriptor becomes readable.
class Completion {
 public:
  virtual ~Completion() = default;
  virtual int fd() const = 0;
  // Reads the answer (or notices the connection is gone).
  virtual void Complete() = 0;
};

class PosixEvent final : public Event {
 public:
  PosixEvent();
  ~PosixEvent() override;
  PosixEvent(const PosixEvent&) = delete;
  PosixEvent& operator=(const PosixEvent&) = delete;

  void Set() override;
  void Reset() override;
  bool Wait(int timeoutMs) override;

  // The request was started by the calling thread; that thread's waits complete it.
  void AddCompletion(std::shared_ptr<Completion> completion);
  // Forgets a request that will never be completed (its device was closed).
  void RemoveCompletion(const std::shared_ptr<Completion>& completion);

 private:
  struct Pending {
    std::shared_ptr<Completion> completion;
    std::thread::id owner;  // thread that started the request
  };
  // The requests the calling thread started.
  std::vector<std::shared_ptr<Completion>> Mine();
  // Takes the request from the list; false when another call has taken it.
  bool Take(const std::shared_ptr<Completion>& completion);

  int fd_ = -1;
  std::mutex mutex_;
  bool signalled_ = false;  // mirrors the counter: nonzero exactly while this is set
  std::vector<Pending> pending_;
};

}  // namespace kodr::platform::posix
