#include "unit/stream_thread.h"

#include <algorithm>
#include <array>
#include <new>
#include <system_error>
#include <vector>

#include "platform/system.h"
#include "protocol/unit_stream.h"
#include "unit/deadline.h"

namespace kodr::unit {

namespace {

namespace stream = protocol::stream;
using AnswerLayout = stream::StreamAnswer;

constexpr int kWaitMs = 1000;
constexpr int kEmptyWaits = 3;
constexpr int kFailedReceives = 4;
constexpr int kStopPolls = 1000;
// A connection that is gone (closed by the unit, refusing sends, or not there) is tried
// again after this pause rather than at once, so the thread does not spin on it; a new
// connection of the channel is picked up by the next cycle.
constexpr int kGonePauseMs = 100;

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

enum class Cycle { kNext, kPause, kStop };

// Stores an answer under the ring mutex, or with no answer the loss of records (which the
// next receive reports as an overflow).
void Store(ChannelRecord& record, std::span<const std::uint8_t> buffer, const Answer* answer) {
  const auto mutex = record.ringMutex.Load();
  if (!mutex) return;
  {
    std::lock_guard lock(*mutex);
    const auto ring = record.ring.Load();
    if (!ring) return;
    if (answer == nullptr || answer->outcome == AnswerOutcome::kOversized) {
      ring->MarkOverflow();
    } else {
      ring->StoreAnswer(buffer, answer->count, FilterOf(record));
    }
  }
  if (const auto wake = record.wake.Load()) wake->Set();
}

void ReportLoss(ChannelRecord& record) {
  Store(record, {}, nullptr);
}

// Discards what is waiting on the socket before a request; true when that was anything.
// It can only be (the rest of) an answer that a cycle gave up on, arriving late, and
// the records in it are lost.
bool DiscardStale(platform::Socket& socket) {
  std::array<std::uint8_t, 1460> scratch;
  bool any = false;
  while (socket.WaitReadable(0) == platform::Readiness::kReady) {
    if (socket.Receive(scratch) <= 0) break;
    any = true;
  }
  return any;
}

Cycle RunCycle(ChannelRecord& record, SocketPair* pair, std::span<std::uint8_t> buffer,
               const StreamControl& control) {
  if (pair == nullptr) return Cycle::kPause;
  std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
  if (DiscardStale(pair->receive)) ReportLoss(record);
  const bool sent = SendRequest(pair->receive, StreamRequest());
  if (control.stop != 0) return Cycle::kStop;
  if (!sent) return Cycle::kPause;
  const Answer answer = ReceiveStreamAnswer(pair->receive, buffer, control.stop);
  // An answer broken off may have carried records: they are lost, and that is reported.
  const bool brokenOff = answer.received > 0;
  switch (answer.outcome) {
    case AnswerOutcome::kStopped:
      return Cycle::kStop;
    case AnswerOutcome::kClosed:
      if (brokenOff) ReportLoss(record);
      return Cycle::kPause;
    case AnswerOutcome::kIncomplete:
      if (brokenOff) ReportLoss(record);
      return Cycle::kNext;
    case AnswerOutcome::kComplete:
      if (answer.count == 0) return Cycle::kNext;
      break;
    case AnswerOutcome::kOversized:
      break;
  }
  Store(record, buffer, &answer);
  return control.stop != 0 ? Cycle::kStop : Cycle::kNext;
}

void Run(const std::shared_ptr<ChannelRecord>& record,
         const std::shared_ptr<StreamControl>& control) {
  std::vector<std::uint8_t> buffer;
  try {
    buffer.resize(AnswerLayout::kMaxSize);
  } catch (const std::bad_alloc&) {
    return;  // ends without the ended flag; the stopper gives up on it
  }
  while (control->stop == 0) {
    auto pair = record->sockets.pair.Load();
    if (!control->Use(pair)) break;
    const Cycle next = RunCycle(*record, pair.get(), buffer, *control);
    if (next == Cycle::kStop) break;
    if (next == Cycle::kPause) control->Pause(kGonePauseMs);
  }
  control->Use(nullptr);
  buffer = {};
  control->ended = 1;
}

}  // namespace

void StreamControl::RequestStop() {
  std::lock_guard lock(mutex_);
  stop = 1;
  if (inUse_) inUse_->receive.Shutdown();
  wake_.notify_all();
}

bool StreamControl::Use(std::shared_ptr<SocketPair> pair) {
  std::lock_guard lock(mutex_);
  inUse_ = std::move(pair);
  return stop == 0;
}

void StreamControl::Pause(int ms) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop != 0; });
}

std::unique_ptr<StreamThread> StreamThread::Start(std::shared_ptr<ChannelRecord> record) {
  std::unique_ptr<StreamThread> t(new (std::nothrow) StreamThread());
  if (!t) return nullptr;
  try {
    t->control_ = std::make_shared<StreamControl>();
    t->thread_ =
        std::thread([record = std::move(record), control = t->control_] { Run(record, control); });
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

Answer ReceiveStreamAnswer(platform::Socket& socket, std::span<std::uint8_t> buffer,
                           const std::atomic<std::int32_t>& stop) {
  std::uint64_t expected = buffer.size();
  std::uint64_t total = 0;
  int failedReceives = 0;
  // The whole answer within the time three empty waits take, so that a unit dripping
  // its answer cannot hold the channel's stream for longer than a silent one.
  const Deadline deadline(std::int64_t{kEmptyWaits} * kWaitMs);
  Answer answer;
  bool announced = false;
  // Records announced beyond what an answer holds are lost even when the rest never
  // comes, so an oversized answer stays one when the wait gives up.
  const auto giveUp = [&answer, &total] {
    return answer.outcome == AnswerOutcome::kOversized
               ? answer
               : Answer{AnswerOutcome::kIncomplete, 0, total};
  };
  while (total < expected) {
    if (deadline.Passed()) return giveUp();
    const platform::Readiness ready = socket.WaitReadable(std::min(kWaitMs, deadline.Left()));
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
    if (n == 0) return {AnswerOutcome::kClosed, 0, total};
    if (n < 0) {
      if (++failedReceives == kFailedReceives) return giveUp();
      continue;
    }
    total += static_cast<std::uint64_t>(n);
    if (!announced && total >= AnswerLayout::kHeadSize) {
      announced = true;
      answer.count = static_cast<std::uint32_t>(protocol::Get<AnswerLayout::Count>(buffer));
      expected = AnswerLayout::kHeadSize +
                 std::uint64_t{protocol::stream::MessageRecord::kSize} * answer.count;
      if (answer.count > AnswerLayout::kMaxRecords) answer.outcome = AnswerOutcome::kOversized;
    }
  }
  if (answer.outcome != AnswerOutcome::kOversized) answer.outcome = AnswerOutcome::kComplete;
  return answer;
}

}  // namespace kodr::unit
