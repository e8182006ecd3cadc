// What ends a tool that runs until it is told to stop: a termination signal, or a failure
// found on another thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace kodr::tools {

class StopRequest {
 public:
  // Also stopped by a termination signal (after EndOnTerminationSignal), from then on.
  static std::shared_ptr<StopRequest> OnTerminationSignal();

  // The first request's reason is kept; empty for a plain stop.
  void Request(std::string why = {});
  bool Requested();
  // True when a stop was requested, at once or within `time`.
  bool WaitFor(std::chrono::steady_clock::duration time);
  std::string Failure();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::string failure_;
};

}  // namespace kodr::tools
