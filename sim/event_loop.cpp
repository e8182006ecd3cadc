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
  poller_.Wake();
  for (auto& t : serving_) t.join();
  if (timekeeper_.joinable()) timekeeper_.join();
}

bool EventLoop::Add(const std::shared_ptr<Client>& client, const platform::Socket& socket) {
  std::lock_guard lock(mutex_);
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
  std::lock_guard lock(mutex_);
  if (const auto it = clients_.find(client.loopId_); it != clients_.end()) {
    gone = std::move(it->second);
    clients_.erase(it);
  }
}

void EventLoop::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  poller_.Wake();
}

EventLoop::Id EventLoop::After(std::chrono::milliseconds delay, std::function<void()> task) {
  std::lock_guard lock(mutex_);
  const Id id = nextId_++;
  const auto it = deadlines_.emplace(Clock::now() + delay, id);
  timers_.emplace(id, std::move(task));
  if (it == deadlines_.begin()) timersChanged_.notify_one();
  return id;
}

void EventLoop::Cancel(Id timer) {
  std::lock_guard lock(mutex_);
  timers_.erase(timer);
}

void EventLoop::KeepTime() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (deadlines_.empty()) {
      timersChanged_.wait(lock);
      continue;
    }
    const auto now = Clock::now();
    const auto first = deadlines_.begin();
    if (first->first > now) {
      timersChanged_.wait_until(lock, first->first + kTimerSlack);
      continue;
    }
    bool due = false;
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
      const Id id = deadlines_.begin()->second;
      deadlines_.erase(deadlines_.begin());
      if (const auto it = timers_.find(id); it != timers_.end()) {
        tasks_.push_back(std::move(it->second));
        timers_.erase(it);
        due = true;
      }
    }
    if (due) poller_.Wake();
  }
}

void EventLoop::Serve() {
  std::array<std::uint64_t, 1> ready{};
  std::vector<std::function<void()>> batch;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      while (!tasks_.empty() && batch.size() < kTasksInARow) {
        batch.push_back(std::move(tasks_.front()));
        tasks_.pop_front();
      }
      // One wake-up wakes one thread: what is left gets another.
      if (!tasks_.empty()) poller_.Wake();
    }
    if (!batch.empty()) {
      for (auto& task : batch) task();
      batch.clear();
      continue;
    }
    if (poller_.Wait(ready, -1) == 0) continue;
    std::shared_ptr<Client> client;
    {
      std::lock_guard lock(mutex_);
      if (const auto it = clients_.find(ready[0]); it != clients_.end()) client = it->second;
    }
    if (client) client->OnReadable();
  }
  // Each thread that leaves passes the wake-up on to the next.
  poller_.Wake();
}

}  // namespace kodr::sim
