// The simulator's threads: a fixed few serve every ready socket of every board and unit,
// and one more keeps the timed work, so that the threads do not grow with devices or
// connections. A client's socket is served by one thread at a time; work that may wait
// (a transmit that waits for its acknowledgement) keeps its thread meanwhile, so there are
// enough threads that others go on.
#pragma once

#include <array>
#include <atomic>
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
  // started keeps it from running. A timer given a `beat` may fall due up to one beat
  // sooner, on a multiple of it: timers of one beat that end close together then end
  // together and are handed out in one go rather than each with wake-ups of its own.
  void Post(std::function<void()> task);
  Id After(std::chrono::milliseconds delay, std::function<void()> task,
           std::chrono::milliseconds beat = {});
  void Cancel(Id timer);

  // A serving thread may stay with a client whose requests come back to back and wait for
  // the next on its socket, as a thread of its own would, while enough threads are left
  // for the rest: false when there are not. EndStay when it leaves.
  bool BeginStay();
  void EndStay();

 private:
  EventLoop();
  bool Start();
  void Serve();
  // Takes up to a few waiting tasks into `batch`.
  void TakeTasks(std::vector<std::function<void()>>& batch);
  // The client of the next report, as one of the few threads that wait for them at once;
  // null after a wake-up, a rest or a report of a client already removed.
  std::shared_ptr<Client> WaitForReport();
  // A serving thread beyond those waiting for reports waits here until called.
  void Rest();
  void CallRested();
  void KeepTime();

  using Clock = std::chrono::steady_clock;
  // Timers are spread over shards with locks of their own: the serving threads that set
  // and cancel them together (a burst of quiet channels' requests) seldom wait for each
  // other.
  struct TimerShard {
    std::mutex mutex;
    std::multimap<Clock::time_point, Id> deadlines;
    std::map<Id, std::function<void()>> timers;
  };
  static constexpr std::size_t kTimerShards = 8;
  static constexpr Clock::rep kNoDeadline = Clock::duration::max().count();

  // Hands the due timers of the shards to the serving threads; the earliest deadline left.
  Clock::rep TakeDue(Clock::time_point now);

  platform::Poller poller_;
  std::atomic<bool> stopping_{false};
  std::atomic<Id> nextId_{1};
  // The clients have a lock of their own, so that a report's look-up and the timed work
  // do not wait for each other.
  std::mutex clientsMutex_;
  std::map<Id, std::shared_ptr<Client>> clients_;
  std::mutex mutex_;  // the tasks, and the timekeeper's sleep
  std::deque<std::function<void()>> tasks_;
  // The tasks' number, read without the lock: most reports find none waiting.
  std::atomic<std::size_t> queued_{0};
  std::array<TimerShard, kTimerShards> shards_;
  // The timekeeper's next deadline; none while it looks through the shards, so that a
  // timer set meanwhile wakes it to look again.
  std::atomic<Clock::rep> earliest_{kNoDeadline};
  bool relook_ = false;  // under mutex_
  std::condition_variable timersChanged_;
  std::atomic<std::size_t> polling_{0};  // serving threads waiting for reports
  std::atomic<std::size_t> staying_{0};  // serving threads staying with a client
  std::mutex restMutex_;
  std::condition_variable rested_;
  std::size_t calls_ = 0;  // under restMutex_
  std::vector<std::thread> serving_;
  std::thread timekeeper_;
};

}  // namespace kodr::sim
