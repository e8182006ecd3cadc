#include "Sample/logic/dialog_thread_gate.h"

namespace kodr::sample {

struct GateState {
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
  int inside = 0;
};

DialogThreadGate::Pass::~Pass() {
  if (!state_) return;  // moved from
  const std::lock_guard lock(state_->mutex);
  --state_->inside;
  state_->changed.notify_all();
}

DialogThreadGate::DialogThreadGate(Post post)
    : post_(std::move(post)),
      dialogThread_(std::this_thread::get_id()),
      state_(std::make_shared<GateState>()) {}

std::optional<DialogThreadGate::Pass> DialogThreadGate::Enter() {
  const std::lock_guard lock(state_->mutex);
  if (state_->closed) return std::nullopt;
  ++state_->inside;
  return Pass(state_);
}

bool DialogThreadGate::Run(const std::function<void()>& work) {
  if (std::this_thread::get_id() == dialogThread_) {
    work();
    return true;
  }
  {
    // Also orders what the caller prepared for the work before the work runs.
    const std::lock_guard lock(state_->mutex);
    if (state_->closed) return false;
  }
  auto done = std::make_shared<bool>(false);
  // The queued function holds the state, never the gate: it may run after the gate is
  // gone, and then finds it closed.
  post_([state = state_, done, &work] {
    {
      const std::lock_guard lock(state->mutex);
      if (state->closed) return;
    }
    // Close runs on this same thread, so the gate cannot close while the work runs,
    // and the caller is still waiting for it.
    work();
    const std::lock_guard lock(state->mutex);
    *done = true;
    state->changed.notify_all();
  });
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return *done || state_->closed; });
  return *done;
}

void DialogThreadGate::Close() {
  std::unique_lock lock(state_->mutex);
  state_->closed = true;
  state_->changed.notify_all();
  state_->changed.wait(lock, [&] { return state_->inside == 0; });
}

}  // namespace kodr::sample
