// What the fault tests share: calls that must come back within a bound, and the stamped
// frames whose tally tells frames received from frames lost, reported or not. The
// simulator as a process that can be killed and started again is SimProcess.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kodr.h"
#include "support/eventually.h"
#include "support/sim_process.h"
#include "support/soak_run.h"
#include "support/temp_dir.h"

namespace kodr::test {

using namespace std::chrono_literals;

// A bound no call of the library needs to come near: its longest waits are a few
// seconds of answer waits and one-second connects.
constexpr auto kCallBound = 30s;

// Starts `call` on a thread of its own; Await gives its result.
template <typename F>
auto Begin(F call) {
  using Result = decltype(call());
  auto task = std::make_shared<std::packaged_task<Result()>>(std::move(call));
  auto result = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  return result;
}

// The result of a call from Begin. A call that has not returned within `bound` fails the
// test and ends the process, since a hung call cannot be taken back.
template <typename Result>
Result Await(const std::string& what, std::future<Result>& result,
             std::chrono::milliseconds bound = kCallBound) {
  if (result.wait_for(bound) != std::future_status::ready) {
    ADD_FAILURE() << what << " did not return within " << bound.count() << " ms";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  return result.get();
}

// Runs `call` on a thread of its own and gives its result, within `bound` (see Await).
template <typename F>
auto Within(const std::string& what, F call, std::chrono::milliseconds bound = kCallBound) {
  auto result = Begin(std::move(call));
  return Await(what, result, bound);
}

// Frames of one source stamped with their sequence numbers (see soak::Tally).
class StampedSender {
 public:
  explicit StampedSender(std::uint32_t source) : source_(source) {}
  // Sends `count` (at most 90) further frames; the result of CanTransmit. Frames of a
  // refused call do not count as sent.
  std::uint32_t Send(std::int16_t id, std::uint16_t channel, std::uint32_t count);
  std::uint64_t sent() const { return sent_; }

 private:
  std::uint32_t source_;
  std::uint64_t sent_ = 0;
};

// Polls CanReceive on a channel into a tally.
class TallyReceiver {
 public:
  explicit TallyReceiver(std::size_t sources) : tally_(sources) {}
  // One CanReceive; its result.
  std::uint32_t Poll(std::int16_t id, std::uint16_t channel);
  // Polls until the last frame of every source in `sent` is in, or `patience` passed.
  bool Drain(std::int16_t id, std::uint16_t channel, const std::vector<std::uint64_t>& sent,
             std::chrono::milliseconds patience = 15s);
  soak::Tally::Counts Close(const std::vector<std::uint64_t>& sent) const {
    return tally_.Close(sent);
  }

 private:
  soak::Tally tally_;
};

// The counts as one line, for failure messages.
std::string Describe(const soak::Tally::Counts& c);

}  // namespace kodr::test
