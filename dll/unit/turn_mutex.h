// The write mutex of a unit channel: one request and its answer at a time. Handing it to
// a sleeping thread costs about as much as an exchange (the wake-up, and the wait until
// the thread runs), so a thread that lets go and asks again at once keeps it while others
// wait, for one turn: once the first waiter has waited that long, the holder's next
// unlock hands the mutex to it, and the waiters come first in the order they came. So a
// waiter waits about a turn for each thread ahead of it. Letting go wakes nobody unless
// it hands over; the first waiter looks for a mutex left free every little while instead.
#pragma once

#include <chrono>
#include <mutex>

namespace kodr::unit {

class TurnMutex {
 public:
  void lock();
  void unlock();

 private:
  // How long the first waiter lets the holder keep the mutex.
  static constexpr std::chrono::microseconds kTurn{2000};
  // How often the first waiter looks for a mutex nobody took back.
  static constexpr std::chrono::microseconds kLook{200};

  struct Waiter;
  using Clock = std::chrono::steady_clock;

  bool Due(Clock::time_point now) const;
  // Takes the first waiter out of the line; the next one starts its turn and looks.
  void Dequeue(Clock::time_point now);

  std::mutex mutex_;
  bool held_ = false;
  // The waiters in the order they came, each on its own stack.
  Waiter* first_ = nullptr;
  Waiter* last_ = nullptr;
};

}  // namespace kodr::unit
