#include "dll/unit/stream_thread.h"

#include <algorithm>
#include <array>
#include <new>
#include <system_error>
#include <vector>

#include "dll/unit/deadline.h"
#include "kodr.h"
#include "platform/system.h"
#include "protocol/unit_stream.h"

namespace kodr::unit {

namespace {

namespace stream = protocol::stream;
using AnswerLayout = stream::StreamAnswer;

// An answer may take three one-second waits. They are waited as one: the stopper shuts
// the socket down, which ends the wait at once, so the thread need not wake each second
// to look at the stop flag (a quiet channel's answer may be held for most of this).
constexpr int kAnswerWaitMs = 3 * 1000;
constexpr int kFailedReceives = 4;
constexpr int kStopPolls = 1000;
// A lost stream is brought back after this pause, and again after each failed attempt,
// so that a unit that is gone or refuses costs no more than a few tries a second.
constexpr int kReopenPauseMs = 200;

struct Abandoned {
  std::mutex mutex;
  std::vector<std::thread> threads;
  // Stream threads are woken by their closed sockets, so those left here end soon.
  ~Abandoned() {
    for (std::thread& t : threads) t.join();
  }
};

Abandoned& AbandonedStreams() {
  static Abandoned abandoned;
  return abandoned;
}

std::array<std::uint8_t, stream::kStreamRequestSize> StreamRequest() {
  std::array<std::uint8_t, stream::kStreamRequestSize> r{};
  protocol::Put<stream::Header::One>(r, 1);
  protocol::Put<stream::Header::Code>(r, stream::kStreamRequest);
  protocol::Put<stream::Header::Size>(r, stream::kStreamRequestSizeWord);
  return r;
}

AcceptanceFilter FilterOf(const ChannelRecord& record) {
  return {record.acceptanceMask.load(), record.acceptanceCode.load(), record.typeMask.load()};
}

enum class Cycle { kNext, kLost, kStop };

// Changes the ring under its mutex, then wakes the notification thread.
template <typename Change>
void ChangeRing(ChannelRecord& record, Change change) {
  const auto mutex = record.ringMutex.Load();
  if (!mutex) return;
  {
    std::lock_guard lock(*mutex);
    const auto ring = record.ring.Load();
    if (!ring) return;
    change(*ring);
  }
  if (const auto wake = record.wake.Load()) wake->Set();
}

// Puts a loss into the ring after what it holds; the receive that reaches it reports
// `code`.
void Lose(ChannelRecord& record, std::uint32_t code) {
  ChangeRing(record, [code](ReceiveRing& ring) { ring.MarkLoss(code); });
}

// Discards what is waiting on the socket before a request; true when that was anything.
// A unit sent more than its answer announced, and whatever records that was are lost.
bool DiscardStale(platform::Socket& socket) {
  std::array<std::uint8_t, 1460> scratch;
  bool any = false;
  while (socket.WaitReadable(0) == platform::Readiness::kReady) {
    if (socket.Receive(scratch) <= 0) break;
    any = true;
  }
  return any;
}

Cycle RunCycle(ChannelRecord& record, platform::Socket& socket, std::span<std::uint8_t> buffer,
               const StreamControl& control) {
  if (DiscardStale(socket)) Lose(record, KODR_RECEIVE_OVERFLOW);
  const bool sent = SendRequest(socket, StreamRequest());
  if (control.stop != 0) return Cycle::kStop;
  if (!sent) return Cycle::kLost;
  const Answer answer = ReceiveStreamAnswer(socket, buffer, control.stop);
  switch (answer.outcome) {
    case AnswerOutcome::kStopped:
      return Cycle::kStop;
    // An answer given up on may still come, and nothing on the wire would tell it from
    // the answer to the next request: the connection is not asked again.
    case AnswerOutcome::kClosed:
    case AnswerOutcome::kIncomplete:
      return Cycle::kLost;
    case AnswerOutcome::kOversized:
      Lose(record, KODR_RECEIVE_OVERFLOW);
      break;
    case AnswerOutcome::kComplete:
      if (answer.count > 0) {
        ChangeRing(record, [&](ReceiveRing& ring) {
          ring.StoreAnswer(buffer, answer.count, FilterOf(record));
        });
      }
      break;
  }
  return control.stop != 0 ? Cycle::kStop : Cycle::kNext;
}

void Run(const std::shared_ptr<ChannelRecord>& record,
         const std::shared_ptr<StreamControl>& control, const Reopen& reopen) {
  std::vector<std::uint8_t> buffer;
  try {
    buffer.resize(AnswerLayout::kMaxSize);
  } catch (const std::bad_alloc&) {
    return;  // ends without the ended flag; the stopper gives up on it
  }
  while (control->stop == 0) {
    const auto socket = record->sockets.receive.Load();
    if (!control->Use(socket)) break;
    if (socket) {
      const Cycle next = RunCycle(*record, *socket, buffer, *control);
      if (next == Cycle::kStop) break;
      if (next == Cycle::kNext) continue;
      // Records the unit held for this channel may be gone with the stream.
      Lose(*record, KODR_TRANSPORT_TIMEOUT);
      DropSocket(record->sockets, Side::kReceive, socket);
    }
    control->Use(nullptr);
    do {
      control->Pause(kReopenPauseMs);
    } while (control->stop == 0 && !reopen());
  }
  control->Use(nullptr);
  buffer = {};
  control->ended = 1;
}

}  // namespace

void StreamControl::RequestStop() {
  std::lock_guard lock(mutex_);
  stop = 1;
  if (inUse_) inUse_->Shutdown();
  wake_.notify_all();
}

bool StreamControl::Use(std::shared_ptr<platform::Socket> socket) {
  std::lock_guard lock(mutex_);
  inUse_ = std::move(socket);
  return stop == 0;
}

void StreamControl::Pause(int ms) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop != 0; });
}

std::unique_ptr<StreamThread> StreamThread::Start(std::shared_ptr<ChannelRecord> record,
                                                  Reopen reopen) {
  std::unique_ptr<StreamThread> t(new (std::nothrow) StreamThread());
  if (!t) return nullptr;
  try {
    t->control_ = std::make_shared<StreamControl>();
    t->thread_ = std::thread([record = std::move(record), control = t->control_,
                              reopen = std::move(reopen)] { Run(record, control, reopen); });
  } catch (const std::exception&) {
    return nullptr;
  }
  return t;
}

bool StreamThread::Stop() {
  if (!thread_.joinable()) return true;
  control_->RequestStop();
  for (int poll = 0; poll < kStopPolls && control_->ended == 0; ++poll) platform::SleepMs(1);
  if (control_->ended != 0) {
    thread_.join();
    return true;
  }
  Abandoned& abandoned = AbandonedStreams();
  std::lock_guard lock(abandoned.mutex);
  abandoned.threads.push_back(std::move(thread_));
  return false;
}

StreamThread::~StreamThread() {
  Stop();
}

void JoinAbandonedStreams() {
  std::vector<std::thread> threads;
  {
    Abandoned& abandoned = AbandonedStreams();
    std::lock_guard lock(abandoned.mutex);
    threads.swap(abandoned.threads);
  }
  for (std::thread& t : threads) t.join();
}

namespace {

// The records the head announces, and the answer's whole size.
std::uint64_t Announced(std::span<std::uint8_t> buffer, Answer& answer) {
  answer.count = static_cast<std::uint32_t>(protocol::Get<AnswerLayout::Count>(buffer));
  if (answer.count > AnswerLayout::kMaxRecords) answer.outcome = AnswerOutcome::kOversized;
  return AnswerLayout::kHeadSize +
         std::uint64_t{protocol::stream::MessageRecord::kSize} * answer.count;
}

}  // namespace

Answer ReceiveStreamAnswer(platform::Socket& socket, std::span<std::uint8_t> buffer,
                           const std::atomic<std::int32_t>& stop) {
  std::uint64_t expected = buffer.size();
  std::uint64_t total = 0;
  int failedReceives = 0;
  // The whole answer within that time, so that a unit dripping its answer cannot hold
  // the channel's stream for longer than a silent one.
  const Deadline deadline(kAnswerWaitMs);
  Answer answer;
  bool announced = false;
  while (total < expected) {
    if (deadline.Passed()) return {AnswerOutcome::kIncomplete, 0};
    const platform::Readiness ready = socket.WaitReadable(deadline.Left());
    if (stop != 0) return {AnswerOutcome::kStopped, 0};
    if (ready != platform::Readiness::kReady) continue;
    // An oversized answer runs through the buffer and is dropped. Until the head is in,
    // nothing past it is asked for.
    const std::uint64_t offset = answer.outcome == AnswerOutcome::kOversized ? 0 : total;
    const std::uint64_t wanted = announced ? expected : AnswerLayout::kHeadSize;
    const auto room =
        static_cast<std::size_t>(std::min<std::uint64_t>(wanted - total, buffer.size() - offset));
    const long n = socket.Receive(buffer.subspan(static_cast<std::size_t>(offset), room));
    if (stop != 0) return {AnswerOutcome::kStopped, 0};
    if (n == 0) return {AnswerOutcome::kClosed, 0};
    if (n < 0) {
      if (++failedReceives == kFailedReceives) return {AnswerOutcome::kIncomplete, 0};
      continue;
    }
    total += static_cast<std::uint64_t>(n);
    if (!announced && total >= AnswerLayout::kHeadSize) {
      announced = true;
      expected = Announced(buffer, answer);
    }
  }
  if (answer.outcome != AnswerOutcome::kOversized) answer.outcome = AnswerOutcome::kComplete;
  return answer;
}

}  // namespace kodr::unit
