/*
 * Keeps a one-way stop flag and its reason under one mutex, so any thread may request, poll or
 * wait.
 */
#include "tools/stop_request.h"

#include "tools/termination.h"

namespace kodr::tools {

std::shared_ptr<StopRequest> StopRequest::OnTerminationSignal() {
  auto stop = std::make_shared<StopRequest>();
  // The captured pointer keeps the object alive for a late signal.
  StopOnTerminationSignal([stop] { stop->Request(); });
  return stop;
}

void StopRequest::Request(std::string why) {
  std::lock_guard lock(mutex_);
  // A failure after a plain stop is dropped.
  if (!stop_) failure_ = std::move(why);
  stop_ = true;
  changed_.notify_all();
}

bool StopRequest::Requested() {
  std::lock_guard lock(mutex_);
  return stop_;
}

bool StopRequest::WaitFor(std::chrono::steady_clock::duration time) {
  std::unique_lock lock(mutex_);
  // Testing the flag covers spurious wakeups and earlier notifications.
  return changed_.wait_for(lock, time, [&] { return stop_; });
}

std::string StopRequest::Failure() {
  std::lock_guard lock(mutex_);
  return failure_;
}

}  // namespace kodr::tools
