// The simulator's threads: a fixed few serve every ready socket of every board and unit,
// and one more keeps the timed work, so that the threads do not grow with devices or
// connections. A client's socket is served by one thread at a time; work that may wait
// (a transmit that waits for its acknowledgement) keeps its thread meanwhile, so there are
// enough threads that others go on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/poller.h"
#include "platform/socket.h"

namespace kodr::sim {

class EventLoop {
 public:
  using Id = std::uint64_t;
  // What owns a watched socket.
  class Client {
   public:
    virtual ~Client() = default;
    // Its socket can be read (or has closed). Nothing is reported again until Rearm.
    virtual void OnReadable() = 0;

   private:
    friend class EventLoop;
    Id loopId_ = 0;
  };

  // The loop that every board and unit of the process shares, started on first use and
  // stopped when nothing holds it any more. Null when it cannot start.
  static std::shared_ptr<EventLoop> Shared();

  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  std::size_t threads() const { return serving_.size() + 1; }

  // Watches the client's socket and holds the client until Remove; false when it cannot.
  bool Add(const std::shared_ptr<Client>& client, const platform::Socket& socket);
  // After the client was reported: report it again when its socket can be read.
  void Rearm(const Client& client, const platform::Socket& socket);
  // No further report; the client is let go once a report being served has ended.
  void Remove(const Client& client, const platform::Socket& socket);

  // Runs `task` on a serving thread, at once or after `delay`; Cancel before it has
  // started keeps it from running.
  void Post(std::function<void()> task);
  Id After(std::chrono::milliseconds delay, std::function<void()> task);
  void Cancel(Id timer);

 private:
  EventLoop();
  bool Start();
  void Serve();
  void KeepTime();

  using Clock = std::chrono::steady_clock;
  platform::Poller poller_;
  std::mutex mutex_;
  bool stopping_ = false;
  Id nextId_ = 1;
  std::map<Id, std::shared_ptr<Client>> clients_;
  std::deque<std::function<void()>> tasks_;
  std::multimap<Clock::time_point, Id> deadlines_;
  std::map<Id, std::function<void()>> timers_;
  std::condition_variable timersChanged_;
  std::vector<std::thread> serving_;
  std::thread timekeeper_;
};

}  // namespace kodr::sim
