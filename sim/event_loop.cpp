#include "sim/event_loop.h"

#include <algorithm>
#include <array>

namespace kodr::sim {

namespace {

// Enough for transmits that wait for their acknowledgement on several buses at once.
constexpr std::size_t kMinServing = 4;
constexpr std::size_t kMaxServing = 16;
// Timed work falls due this much late at most, so that work due close together is
// handed on in one go (the hold times of many quiet channels).
constexpr std::chrono::milliseconds kTimerSlack{5};
// Tasks a serving thread runs in a row before it looks at its sockets again.
constexpr std::size_t kTasksInARow = 16;
// Serving threads that wait for reports at once.
constexpr std::size_t kPollers = 2;

std::mutex sharedMutex;
std::weak_ptr<EventLoop> shared;

}  // namespace

std::shared_ptr<EventLoop> EventLoop::Shared() {
  std::lock_guard lock(sharedMutex);
  if (auto loop = shared.lock()) return loop;
  std::shared_ptr<EventLoop> loop(new EventLoop());
  if (!loop->Start()) return nullptr;
  shared = loop;
  return loop;
}

EventLoop::EventLoop() = default;

bool EventLoop::Start() {
  if (!poller_.valid()) return false;
  const std::size_t count =
      std::clamp<std::size_t>(std::thread::hardware_concurrency(), kMinServing, kMaxServing);
  for (std::size_t k = 0; k < count; ++k) serving_.emplace_back([this] { Serve(); });
  timekeeper_ = std::thread([this] { KeepTime(); });
  return true;
}

EventLoop::~EventLoop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  timersChanged_.notify_all();
  {
    std::lock_guard lock(restMutex_);
    rested_.notify_all();
  }
  poller_.Wake();
  for (auto& t : serving_) t.join();
  if (timekeeper_.joinable()) timekeeper_.join();
}

bool EventLoop::Add(const std::shared_ptr<Client>& client, const platform::Socket& socket) {
  std::lock_guard lock(clientsMutex_);
  const Id id = nextId_++;
  client->loopId_ = id;
  clients_.emplace(id, client);
  if (poller_.Watch(socket, id)) return true;
  clients_.erase(id);
  return false;
}

void EventLoop::Rearm(const Client& client, const platform::Socket& socket) {
  poller_.Rearm(socket, client.loopId_);
}

void EventLoop::Remove(const Client& client, const platform::Socket& socket) {
  poller_.Forget(socket);
  std::shared_ptr<Client> gone;
  std::lock_guard lock(clientsMutex_);
  if (const auto it = clients_.find(client.loopId_); it != clients_.end()) {
    gone = std::move(it->second);
    clients_.erase(it);
  }
}

void EventLoop::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    queued_ = tasks_.size();
  }
  poller_.Wake();
}

EventLoop::Id EventLoop::After(std::chrono::milliseconds delay, std::function<void()> task,
                               std::chrono::milliseconds beat) {
  auto due = Clock::now() + delay;
  if (beat.count() > 0 && delay > beat) due -= due.time_since_epoch() % beat;
  const Id id = nextId_++;
  TimerShard& shard = shards_[id % kTimerShards];
  {
    std::lock_guard lock(shard.mutex);
    shard.deadlines.emplace(due, id);
    shard.timers.emplace(id, std::move(task));
  }
  if (due.time_since_epoch().count() < earliest_) {
    std::lock_guard lock(mutex_);
    relook_ = true;
    timersChanged_.notify_one();
  }
  return id;
}

void EventLoop::Cancel(Id timer) {
  TimerShard& shard = shards_[timer % kTimerShards];
  std::lock_guard lock(shard.mutex);
  shard.timers.erase(timer);
}

bool EventLoop::BeginStay() {
  // Those that wait for reports and one more for tasks are never taken.
  const std::size_t most = serving_.size() > kPollers + 1 ? serving_.size() - kPollers - 1 : 0;
  std::size_t now = staying_.load();
  while (now < most) {
    if (staying_.compare_exchange_weak(now, now + 1)) return true;
  }
  return false;
}

void EventLoop::EndStay() {
  --staying_;
}

EventLoop::Clock::rep EventLoop::TakeDue(Clock::time_point now) {
  std::vector<std::function<void()>> due;
  Clock::rep earliest = kNoDeadline;
  for (TimerShard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    auto& deadlines = shard.deadlines;
    while (!deadlines.empty() && deadlines.begin()->first <= now) {
      if (const auto it = shard.timers.find(deadlines.begin()->second); it != shard.timers.end()) {
        due.push_back(std::move(it->second));
        shard.timers.erase(it);
      }
      deadlines.erase(deadlines.begin());
    }
    if (!deadlines.empty()) {
      earliest = std::min(earliest, deadlines.begin()->first.time_since_epoch().count());
    }
  }
  if (!due.empty()) {
    {
      std::lock_guard lock(mutex_);
      for (auto& task : due) tasks_.push_back(std::move(task));
      queued_ = tasks_.size();
    }
    poller_.Wake();
  }
  return earliest;
}

void EventLoop::KeepTime() {
  const auto woken = [this] { return relook_ || stopping_; };
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // A timer set while the shards are looked through sees no deadline and asks for
    // another look.
    earliest_ = kNoDeadline;
    relook_ = false;
    lock.unlock();
    const Clock::rep earliest = TakeDue(Clock::now());
    lock.lock();
    if (relook_) continue;
    earliest_ = earliest;
    if (earliest == kNoDeadline) {
      timersChanged_.wait(lock, woken);
    } else {
      timersChanged_.wait_until(lock, Clock::time_point(Clock::duration(earliest)) + kTimerSlack,
                                woken);
    }
  }
}

void EventLoop::Rest() {
  std::unique_lock lock(restMutex_);
  rested_.wait(lock, [this] { return calls_ > 0 || stopping_; });
  if (calls_ > 0) --calls_;
}

void EventLoop::CallRested() {
  {
    std::lock_guard lock(restMutex_);
    // A call that finds no thread resting lets the next one pass; more than one each
    // would only send them round again.
    calls_ = std::min(calls_ + 1, serving_.size());
  }
  rested_.notify_one();
}

void EventLoop::TakeTasks(std::vector<std::function<void()>>& batch) {
  if (queued_ == 0) return;
  std::lock_guard lock(mutex_);
  while (!tasks_.empty() && batch.size() < kTasksInARow) {
    batch.push_back(std::move(tasks_.front()));
    tasks_.pop_front();
  }
  queued_ = tasks_.size();
  // One wake-up wakes one thread: what is left gets another.
  if (!tasks_.empty()) poller_.Wake();
}

std::shared_ptr<EventLoop::Client> EventLoop::WaitForReport() {
  // Few threads wait on the poller at once: more would only take turns at its lock and
  // at being woken for one report each. The others rest until every waiting one is busy.
  if (polling_.fetch_add(1) >= kPollers) {
    --polling_;
    Rest();
    return nullptr;
  }
  std::array<std::uint64_t, 1> ready{};
  const std::size_t reported = poller_.Wait(ready, -1);
  if (--polling_ == 0) CallRested();
  if (reported == 0) return nullptr;
  std::lock_guard lock(clientsMutex_);
  const auto it = clients_.find(ready[0]);
  return it != clients_.end() ? it->second : nullptr;
}

void EventLoop::Serve() {
  std::vector<std::function<void()>> batch;
  while (!stopping_) {
    TakeTasks(batch);
    if (!batch.empty()) {
      for (auto& task : batch) task();
      batch.clear();
      continue;
    }
    if (const auto client = WaitForReport()) client->OnReadable();
  }
  // Each thread that leaves passes the wake-up on to the next.
  poller_.Wake();
}

}  // namespace kodr::sim
