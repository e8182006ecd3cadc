// How a library thread reaches the dialog: it passes the gate, hands work to the
// dialog's thread and waits until that work has run. Closing the gate (on the dialog's
// thread) turns away new callers, releases waiting ones without running their work and
// waits until every caller has left, so that nothing reaches a dialog that is going.
// The dialog's thread never waits for a caller that waits for it: a caller's wait ends
// as soon as the gate closes.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace kodr::sample {

struct GateState;

class DialogThreadGate {
 public:
  // Queues a function to run on the dialog's thread; it may be dropped when the dialog
  // is gone before it runs.
  using Post = std::function<void(std::function<void()>)>;

  // Made on the dialog's thread.
  explicit DialogThreadGate(Post post);
  DialogThreadGate(const DialogThreadGate&) = delete;
  DialogThreadGate& operator=(const DialogThreadGate&) = delete;

  // A caller inside the gate; leaving happens when it is destroyed.
  class Pass {
   public:
    explicit Pass(std::shared_ptr<GateState> state) : state_(std::move(state)) {}
    Pass(Pass&&) = default;
    Pass& operator=(Pass&&) = delete;
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass();

   private:
    std::shared_ptr<GateState> state_;
  };

  // Nothing once the gate is closed.
  std::optional<Pass> Enter();
  // With a pass: runs `work` on the dialog's thread and waits for it. False, without
  // running it, when the gate closes first. On the dialog's thread it runs at once.
  bool Run(const std::function<void()>& work);
  // On the dialog's thread: no more work runs; returns when no caller is inside.
  void Close();

 private:
  Post post_;
  std::thread::id dialogThread_;
  std::shared_ptr<GateState> state_;
};

}  // namespace kodr::sample
