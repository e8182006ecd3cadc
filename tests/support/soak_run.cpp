/*
 * Loads two shared buses with six endpoints, each with a sender and a receiver thread, and
 * accounts for the frames on both ends. Send numbers the frames through Stamp, and ReceiveLoop
 * hands each batch to the endpoint's Tally, which turns jumps in the numbers into losses, reported
 * or silent. RunSoak sets the order: join the senders, drain, send one last frame each, drain
 * again, join the receivers, then let Close weigh the tallies against the sent counters. While
 * threads run, the tally is guarded by its mutex and the counters are atomic.
 */
#include "support/soak_run.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "kodr.h"
#include "protocol/bytes.h"
#include "support/devices.h"
#include "support/loopback.h"

namespace kodr::soak {

namespace {

// Goes into byte 6 with its complement, 0x5A, in byte 7; Take wants both before it believes a
// frame belongs to the run.
constexpr std::uint8_t kMark = 0xA5;
constexpr std::uint16_t kFrameLength = 8;
constexpr std::uint32_t kBoardBatch = KODR_MAX_TRANSMIT;
// A unit sends each message in a request of its own; smaller batches keep the senders
// of one unit from starving each other.
constexpr std::uint32_t kUnitBatch = 16;
constexpr auto kIdlePause = std::chrono::milliseconds(1);
// Must stay longer than kStall: a receiver still asleep in its last stall takes nothing for up to
// 250 ms and would otherwise pass for drained.
constexpr auto kQuiet = std::chrono::milliseconds(500);
// Used twice, before and after the last frames, so the two waits together end after about 40
// seconds at the latest.
constexpr auto kDrainPatience = std::chrono::seconds(20);
// Each receiver looks away for a while every second, at a moment of its own, so that
// queues overflow and the losses must be reported.
constexpr auto kStallEvery = std::chrono::milliseconds(1000);
constexpr auto kStall = std::chrono::milliseconds(250);

// A device channel of the run with its sender and receiver.
struct Endpoint {
  std::string device;
  std::uint16_t channel = 0;
  bool unit = false;
  int bus = 0;
  std::int16_t id = -1;
  // Also the offset from kIdBase in the frame identifier and the index in every Tally, so the
  // three numberings must stay the same.
  std::uint32_t source = 0;  // index in the run's endpoints
  // Written by the sender thread, and by RunSoak once that thread has been joined.
  std::atomic<std::uint64_t> sent{0};
  std::atomic<std::uint64_t> lastArrival{0};  // steady clock ticks
  std::mutex tallyMutex;                      // the receiver adds, the drain looks
  std::unique_ptr<Tally> tally;
  // The sender and the receiver of one endpoint may fail at the same moment.
  std::mutex errorMutex;
  std::vector<std::string> errors;

  void Error(const std::string& what, std::uint32_t result) {
    std::lock_guard lock(errorMutex);
    errors.push_back(what + " gave " + std::to_string(result));
  }
};

std::uint64_t Now() {
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Sends `count` frames continuing the endpoint's sequence; false when the call failed.
bool Send(Endpoint& e, std::uint32_t count) {
  std::vector<std::uint32_t> types(count), ids(count);
  std::vector<std::uint16_t> lengths(count);
  std::vector<std::uint8_t> data(count * KODR_DATA_SLOT);
  // The sequence goes on where the last successful call ended; nobody else changes the counter
  // during a call.
  const std::uint64_t first = e.sent;
  for (std::uint32_t k = 0; k < count; ++k) {
    Stamp(types.data(), ids.data(), lengths.data(), data.data(), k, e.source,
          static_cast<std::uint32_t>(first + k));
  }
  const std::uint32_t r =
      CanTransmit(e.id, e.channel, count, types.data(), ids.data(), lengths.data(), data.data());
  if (r != KODR_SUCCESS) {
    e.Error("CanTransmit", r);
    return false;
  }
  // Only a successful call advances the sequence, since the counter later serves as the number of
  // frames the others should have heard.
  e.sent += count;
  return true;
}

void ReceiveLoop(Endpoint& e, const std::atomic<bool>& stop, const std::atomic<bool>& stall) {
  std::vector<std::uint32_t> types(KODR_MAX_RECEIVE), ids(KODR_MAX_RECEIVE),
      errors(KODR_MAX_RECEIVE);
  std::vector<std::uint16_t> lengths(KODR_MAX_RECEIVE);
  std::vector<std::uint8_t> data(KODR_MAX_RECEIVE * KODR_DATA_SLOT);
  std::vector<std::uint64_t> ticks(KODR_MAX_RECEIVE);
  // Spreads the stalls over the second: source 0 first stalls after 1000 * 1 / 7 = 142 ms, source
  // 5 after 857 ms.
  auto nextStall = std::chrono::steady_clock::now() + kStallEvery * (e.source + 1) / 7;
  while (!stop) {
    if (stall && std::chrono::steady_clock::now() >= nextStall) {
      std::this_thread::sleep_for(kStall);
      // Counting from the planned moment, not from now, keeps the receivers' stalls apart from
      // each other.
      nextStall += kStallEvery;
    }
    // The call takes the capacity in count and returns the number delivered there, so it is set
    // again before every call.
    std::uint32_t count = KODR_MAX_RECEIVE;
    const std::uint32_t r = CanReceive(e.id, e.channel, &count, types.data(), ids.data(),
                                       lengths.data(), data.data(), errors.data(), ticks.data());
    // An overflow is an expected outcome of the stalls and goes on to the tally with its frames;
    // other failures end this receiver.
    if (r != KODR_SUCCESS && r != KODR_RECEIVE_OVERFLOW) {
      e.Error("CanReceive", r);
      return;
    }
    {
      // Held for the tally alone, not during CanReceive, so the drain check never waits for a
      // library call.
      std::lock_guard lock(e.tallyMutex);
      e.tally->Take(r, count, types.data(), ids.data(), lengths.data(), data.data(), errors.data());
    }
    // An overflow without frames counts as activity too, and puts off the moment the channel is
    // quiet.
    if (count > 0 || r != KODR_SUCCESS) {
      e.lastArrival = Now();
    } else {
      std::this_thread::sleep_for(kIdlePause);
    }
  }
}

std::string Config() {
  // Channel 0 of every device is on one bus and channel 1 on the other; RunSoak relies on this
  // when it takes the channel number as the bus.
  return "[bus even]\n[bus odd]\n"
         "[board CAN000]\ndevice_id = 0\nbus.0 = even\nbus.1 = odd\n"
         "[board CAN001]\ndevice_id = 2\nbus.0 = even\nbus.1 = odd\n"
         "[unit NET000]\ndevice_id = 1\nbus.0 = even\nbus.1 = odd\naddress = " +
         test::OwnLoopbackText() + "\n";
}

// What each endpoint's sources sent, zero for the sources on another bus or itself.
std::vector<std::uint64_t> HeardBy(const Endpoint& e,
                                   const std::vector<std::unique_ptr<Endpoint>>& all) {
  std::vector<std::uint64_t> sent(all.size(), 0);
  for (const auto& s : all) {
    // Endpoint 0, for example, hears sources 2 and 4, the first channels of the other two devices.
    if (s.get() != &e && s->bus == e.bus) sent[s->source] = s->sent;
  }
  return sent;
}

}  // namespace

// Source 4 gets identifier 0x104; its data are four bytes of sequence, two of source, then A5 5A.
// Take reads the same offsets and widths, so both must change together.
void Stamp(std::uint32_t* types, std::uint32_t* ids, std::uint16_t* lengths, std::uint8_t* data,
           std::size_t k, std::uint32_t source, std::uint32_t sequence) {
  types[k] = KODR_MSG_CAN;
  ids[k] = kIdBase + source;
  lengths[k] = kFrameLength;
  std::uint8_t* slot = data + k * KODR_DATA_SLOT;
  protocol::StoreLe(slot, 4, sequence);
  protocol::StoreLe(slot + 4, 2, source);
  slot[6] = kMark;
  slot[7] = static_cast<std::uint8_t>(~kMark);
}

Tally::Tally(std::size_t sources) : sources_(sources) {}

// The order of counting decides what is reported: an error on an element counts before its frame,
// so it covers the gap in front of that frame, while the call's result counts after all frames and
// covers what is missing behind them.
void Tally::Take(std::uint32_t result, std::uint32_t count, const std::uint32_t* types,
                 const std::uint32_t* ids, const std::uint16_t* lengths, const std::uint8_t* data,
                 const std::uint32_t* errors) {
  for (std::uint32_t k = 0; k < count; ++k) {
    if (errors[k] == KODR_RECEIVE_OVERFLOW) {
      ++reports_;
      ++counts_.overflowReports;
    }
    const std::uint8_t* slot = data + std::size_t{k} * KODR_DATA_SLOT;
    const bool frame = (types[k] & KODR_MSG_CAN) != 0;
    if (!frame) {
      ++counts_.status;
      continue;
    }
    // The source is untrusted until the checks below pass; its range check also keeps Frame inside
    // sources_.
    const auto source = static_cast<std::uint32_t>(protocol::LoadLe(slot + 4, 2));
    const bool ours = lengths[k] == kFrameLength && slot[6] == kMark &&
                      slot[7] == static_cast<std::uint8_t>(~kMark) && source < sources_.size() &&
                      ids[k] == kIdBase + source;
    if (!ours) {
      ++counts_.foreign;
      continue;
    }
    Frame(source, protocol::LoadLe(slot, 4));
  }
  // A unit's lost stream is a loss reported the same way.
  if (result == KODR_RECEIVE_OVERFLOW || result == KODR_TRANSPORT_TIMEOUT) {
    ++reports_;
    ++counts_.overflowReports;
  }
}

// If 10 was expected and 13 arrives, three frames are missing: reported if any report came since
// this source's last frame, silent otherwise. Each source remembers the report count for itself,
// so one report can cover gaps of several sources.
void Tally::Frame(std::uint32_t source, std::uint64_t sequence) {
  Source& s = sources_[source];
  if (sequence < s.next) {
    // The expected number stays as it is; a late frame was already counted as lost when its
    // successor arrived.
    ++counts_.outOfOrder;
    return;
  }
  // Frames skipped since this source's last frame were lost; an overflow reported in
  // the meantime accounts for them.
  const std::uint64_t gap = sequence - s.next;
  (s.reports < reports_ ? counts_.reportedLost : counts_.unreported) += gap;
  ++counts_.received;
  s.next = sequence + 1;
  s.reports = reports_;
}

bool Tally::Complete(const std::vector<std::uint64_t>& sent) const {
  // Looks only at the last number of each source, so gaps before it do not matter. The vector
  // needs an entry for every source.
  for (std::size_t s = 0; s < sources_.size(); ++s) {
    if (sources_[s].next != sent[s]) return false;
  }
  return true;
}

Tally::Counts Tally::Close(const std::vector<std::uint64_t>& sent) const {
  Counts c = counts_;
  for (std::size_t s = 0; s < sources_.size(); ++s) {
    c.expected += sent[s];
    if (sent[s] <= sources_[s].next) continue;
    // Frames lost after the last arrival leave no gap for Frame to see: with 100 sent and 97
    // expected next, the last three are added here.
    const std::uint64_t tail = sent[s] - sources_[s].next;
    (sources_[s].reports < reports_ ? c.reportedLost : c.unreported) += tail;
  }
  return c;
}

bool Report::Balanced() const {
  for (const ChannelReport& c : channels) {
    if (!c.counts.Balanced() || !c.errors.empty()) return false;
  }
  // A report without channels proves nothing and does not pass.
  return !channels.empty();
}

Report RunSoak(double seconds) {
  // Declared before everything that uses it, so it is destroyed last.
  test::Hardware hardware(Config());
  std::vector<std::unique_ptr<Endpoint>> endpoints;
  for (const char* device : {"CAN000", "CAN001", "NET000"}) {
    const bool unit = device[0] == 'N';
    const std::int16_t id = test::Open(device);
    for (std::uint16_t channel = 0; channel < 2; ++channel) {
      auto e = std::make_unique<Endpoint>();
      e->device = device;
      e->channel = channel;
      e->unit = unit;
      e->bus = channel;
      e->id = id;
      e->source = static_cast<std::uint32_t>(endpoints.size());
      test::Connect(id, channel, unit);
      endpoints.push_back(std::move(e));
    }
  }
  // A second pass, because every tally needs the final number of endpoints.
  for (auto& e : endpoints) e->tally = std::make_unique<Tally>(endpoints.size());

  std::atomic<bool> stopSending{false};
  std::atomic<bool> stopReceiving{false};
  std::atomic<bool> stall{true};
  std::vector<std::thread> receivers;
  std::vector<std::thread> senders;
  for (auto& e : endpoints) {
    // Binds the endpoint itself, not the loop variable; it stays in place because the vector holds
    // only pointers. Receivers start before the first sender.
    receivers.emplace_back(
        [&e = *e, &stopReceiving, &stall] { ReceiveLoop(e, stopReceiving, stall); });
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto& e : endpoints) {
    senders.emplace_back([&e = *e, &stopSending] {
      while (!stopSending && Send(e, e.unit ? kUnitBatch : kBoardBatch)) {
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stopSending = true;
  for (auto& t : senders) t.join();
  // A receiver already in its stall still sleeps it out.
  stall = false;
  Report report;
  // Taken after the join, so the time includes the batches that were under way when sending
  // stopped.
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // Once everything queued has drained, one last frame from each sender: it arrives into
  // empty queues and carries a board's mark of any gap before it.
  const auto quiet = [&] {
    for (const auto& e : endpoints) {
      // An arrival between the two reads may wrap the difference; as a signed duration it is
      // slightly negative and still means not quiet.
      const auto since = std::chrono::steady_clock::duration(Now() - e->lastArrival);
      if (since < kQuiet) return false;
    }
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + kDrainPatience;
  while (!quiet() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kIdlePause * 10);
  }
  // The senders are joined, so this thread may continue their sequences. A failure is kept in the
  // endpoint's errors.
  for (auto& e : endpoints) Send(*e, 1);
  const auto drained = [&] {
    for (const auto& e : endpoints) {
      std::lock_guard lock(e->tallyMutex);
      if (!e->tally->Complete(HeardBy(*e, endpoints))) return false;
    }
    return true;
  };
  // Last frames in place is not enough: quiet also gives late or repeated frames time to show up.
  // A receiver that gave up leaves this to the deadline.
  while (!(drained() && quiet()) && std::chrono::steady_clock::now() < deadline + kDrainPatience) {
    std::this_thread::sleep_for(kIdlePause * 10);
  }
  // From the joins on, tallies and errors belong to this thread alone and are read without locks.
  stopReceiving = true;
  for (auto& t : receivers) t.join();

  for (auto& e : endpoints) {
    ChannelReport c;
    c.name = e->device + "/" + std::to_string(e->channel);
    c.sent = e->sent;
    c.counts = e->tally->Close(HeardBy(*e, endpoints));
    c.errors = e->errors;
    report.channels.push_back(std::move(c));
  }
  for (auto& e : endpoints) {
    // Both channels of a device share one id, so it is closed once.
    if (e->channel == 0) CanExit(e->id);
  }
  return report;
}

}  // namespace kodr::soak
