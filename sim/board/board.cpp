/*
 * Simulates a CAN board behind a driver-style request interface. The endpoint calls OnConnect,
 * OnRequest and OnDisconnect; OnRequest checks the buffer size, applies an injected fault and
 * hands over to one handler per code, which writes its answer into the same buffer. Outgoing
 * frames pass from Transmit to a Bus, and incoming ones come back through a ChannelNode into the
 * channel's FIFO, from where Receive takes them. One mutex guards handles, channels, waits and
 * faults, and it is released around calls that send on a bus, because delivery takes it again.
 * Channel requests need a process that holds the board through Open.
 */
#include "sim/board/board.h"

#include <algorithm>
#include <atomic>

#include "kodr.h"

namespace kodr::sim::board {

namespace driver = protocol::driver;
using driver::Code;
using protocol::Get;
using protocol::Put;

namespace {

// Power-on timing: the values the demonstration dialog starts with, so a board and a
// unit left at their defaults share the nominal bit rate.
constexpr BitTiming kDefaultNominal{125000, 240, 80, 80};
// Initializer order is bitrate, tseg1, sjw, tseg2, the same as ReadTiming fills.
constexpr BitTiming kDefaultData{1000000, 30, 10, 10};

// The error counter level at which a channel turns error passive, and the bus-off
// level of the transmit error counter.
constexpr std::uint16_t kErrorPassive = 128;
// Missing acknowledgements alone do not lead here: SendOne stops adding once the counter has
// reached kErrorPassive, so from 127 it goes to 135 and stays.
constexpr std::uint16_t kBusOff = 256;
// A missing acknowledgement costs the transmitter this much, as long as it is error active.
constexpr std::uint16_t kAckErrorPenalty = 8;

// Pause between two attempts at a frame nobody acknowledges (the instant model has no
// frame time that would pace them).
constexpr std::chrono::milliseconds kRetryPause{1};

// Channel status values.
constexpr std::uint16_t kErrorActiveStatus = 0;
constexpr std::uint16_t kErrorPassiveStatus = 1;
constexpr std::uint16_t kBusOffStatus = 2;

enum InfoType : std::uint16_t { kRomRevision = 0, kBoardRevision = 1, kFirmwareVersion = 2 };

// The last four parameters are byte offsets into the buffer, which lets one function serve the
// classic layout and both halves of the CAN FD layout. They all have the same type, so a swapped
// pair would compile without a warning.
BitTiming ReadTiming(std::span<const std::uint8_t> b, std::size_t bitrate, std::size_t tseg1,
                     std::size_t sjw, std::size_t tseg2) {
  return {protocol::Le32(b, bitrate), protocol::Le16(b, tseg1), protocol::Le16(b, sjw),
          protocol::Le16(b, tseg2)};
}

void WriteTiming(std::span<std::uint8_t> b, const BitTiming& t, std::size_t bitrate,
                 std::size_t tseg1, std::size_t sjw, std::size_t tseg2) {
  protocol::PutLe32(b, bitrate, t.bitrate);
  protocol::PutLe16(b, tseg1, t.tseg1);
  protocol::PutLe16(b, sjw, t.sjw);
  protocol::PutLe16(b, tseg2, t.tseg2);
}

// Width in bytes of a port access kind (8, 16, 32 bits, reads then writes).
std::size_t PortWidth(std::uint16_t kind) {
  // Kind 1 and kind 4 both leave remainder 1 and so give 1 << 1 = 2 bytes. An out-of-range kind
  // still gives 1, 2 or 4, which lets PortAccess compute the width before it has checked the kind.
  return std::size_t{1} << (kind % 3);
}

}  // namespace

// The channel as its bus sees it: a mirror of the board's state that the bus may read
// at any time without the board's lock.
class Board::ChannelNode final : public Node {
 public:
  ChannelNode(Board& board, std::size_t index) : board_(board), index_(index) {}

  bool Online() const override { return online_; }
  bool Monitor() const override { return monitor_; }
  std::uint32_t NominalBitrate() const override { return nominal_; }
  std::uint32_t DataBitrate() const override { return data_; }
  // Runs on the thread that sends on the bus and takes the board's mutex, so no one may send on a
  // bus while holding it.
  void OnFrame(const Frame& frame) override { board_.DeliverTo(index_, std::span(&frame, 1)); }
  void OnFrames(std::span<const Frame> frames) override { board_.DeliverTo(index_, frames); }

  // Has to follow each change to the connection, bus-off, monitor mode or bit rates, or the bus
  // goes on with the old values. A channel in bus-off counts as offline here although its
  // connected flag stays set.
  void Publish(const Channel& c) {
    online_ = c.connected && !c.busOff;
    monitor_ = c.monitor;
    nominal_ = c.nominal.bitrate;
    data_ = c.data.bitrate;
  }

 private:
  Board& board_;
  const std::size_t index_;
  std::atomic<bool> online_{false};
  std::atomic<bool> monitor_{false};
  std::atomic<std::uint32_t> nominal_{0};
  std::atomic<std::uint32_t> data_{0};
};

// The bus pointers are not owned. They must not be null and must outlive the board, since the
// destructor still detaches from them. The endpoint takes its address from config_ because the
// parameter has been moved from by then.
Board::Board(BoardConfig config, std::string socketPath, std::vector<Bus*> channelBuses)
    : config_(std::move(config)),
      buses_(std::move(channelBuses)),
      channels_(buses_.size()),
      tickBase_(std::chrono::steady_clock::now()),
      endpoint_(std::move(socketPath), {config_.tcpAddress, config_.tcpPort}, *this) {
  // The nodes have to exist before ResetChannels, which publishes each channel's state to its
  // node. No lock is needed yet, as neither the endpoint nor a bus knows the board.
  for (std::size_t c = 0; c < buses_.size(); ++c) {
    nodes_.push_back(std::make_unique<ChannelNode>(*this, c));
  }
  ResetChannels(true);
}

Board::~Board() {
  // Runs even after an explicit Stop or a failed Start, so stopping the endpoint and detaching the
  // nodes must both tolerate being repeated.
  Stop();
}

bool Board::Start(std::string* error) {
  // The nodes join their buses before the endpoint opens, so the first request already finds a
  // working bus. If the endpoint does not start, Stop takes them off again.
  for (std::size_t c = 0; c < buses_.size(); ++c) buses_[c]->Attach(nodes_[c].get());
  if (Reappear(error)) return true;
  Stop();
  return false;
}

void Board::Stop() {
  // The endpoint goes down before the nodes leave their buses, so that requests end first and then
  // the way frames travel.
  Disappear();
  for (std::size_t c = 0; c < buses_.size(); ++c) buses_[c]->Detach(nodes_[c].get());
}

// Acts like pulling the board out: open waits are answered with false, sleeping transmits are
// woken, and handles, pending faults and channel state are dropped. The nodes stay attached to
// their buses but are offline after the reset, which is what lets Reappear bring the board back
// without attaching again. The register contents survive.
void Board::Disappear() {
  {
    std::lock_guard lock(mutex_);
    present_ = false;
    for (const Wait& w : waits_) w.answer->Send(false);
    waits_.clear();
    changed_.notify_all();
  }
  // Called with the mutex released, because request handlers and OnDisconnect need it to finish.
  endpoint_.Stop();
  std::lock_guard lock(mutex_);
  // Cleared only after the endpoint has stopped, so that a request still running cannot add a
  // handle afterwards that would hold the board.
  handles_.clear();
  faults_.clear();
  ResetChannels(true);
}

bool Board::Reappear(std::string* error) {
  {
    std::lock_guard lock(mutex_);
    // Set before the endpoint starts, since a request may arrive at once and OnRequest fails each
    // one while this is false. A failed start takes it back.
    present_ = true;
  }
  if (endpoint_.Start(error)) return true;
  std::lock_guard lock(mutex_);
  present_ = false;
  return false;
}

// Makes the next request with this code complete with the given result without running its
// handler. There is one slot per code, so a second call to this or to FailNext replaces a fault
// not yet used.
void Board::RefuseNext(Code code, std::uint32_t result) {
  std::lock_guard lock(mutex_);
  faults_[static_cast<std::uint32_t>(code)] = Fault{false, result};
}

// Unlike RefuseNext, this makes the request itself fail, with no result code for the caller to
// read.
void Board::FailNext(Code code) {
  std::lock_guard lock(mutex_);
  faults_[static_cast<std::uint32_t>(code)] = Fault{true, 0};
}

// Works on a disconnected channel too, but the next BusConnect clears it. An unknown channel
// number is ignored.
void Board::ForceBusOff(int channel) {
  std::lock_guard lock(mutex_);
  if (channel < 0 || static_cast<std::size_t>(channel) >= channels_.size()) return;
  Channel& c = channels_[static_cast<std::size_t>(channel)];
  c.busOff = true;
  c.transmitErrors = kBusOff;
  PublishChannel(static_cast<std::size_t>(channel));
  // Wakes a SendOne sleeping between attempts, which then returns KODR_BUS_OFF instead of waiting
  // for its deadline.
  changed_.notify_all();
}

void Board::SetErrorCounters(int channel, std::uint16_t transmit, std::uint16_t receive) {
  std::lock_guard lock(mutex_);
  if (channel < 0 || static_cast<std::size_t>(channel) >= channels_.size()) return;
  Channel& c = channels_[static_cast<std::size_t>(channel)];
  // Nothing is published because the node does not mirror the counters. Even a value of 256 or
  // more does not put the channel into bus-off; it only shows as error passive in
  // GetChannelStatus.
  c.transmitErrors = transmit;
  c.receiveErrors = receive;
}

void Board::OnConnect(const driver::Hello& hello) {
  std::lock_guard lock(mutex_);
  // Several connections may share one token and then count as one handle. The first of them
  // settles its process id.
  Handle& h = handles_[hello.token];
  if (h.connections++ == 0) h.processId = hello.processId;
}

void Board::OnDisconnect(const driver::Hello& hello) {
  std::lock_guard lock(mutex_);
  // Its connection has withdrawn the wait it may have left.
  std::erase_if(waits_, [](const Wait& w) { return !w.answer->Waiting(); });
  const auto it = handles_.find(hello.token);
  // An unknown token is normal here: Disappear may already have cleared the handles.
  if (it == handles_.end() || --it->second.connections > 0) return;
  // The last connection of a handle is its close: what it held goes with it.
  const bool held = it->second.opens > 0;
  // The opens are read before this line because erasing ends the entry's life. The erase then has
  // to precede HolderProcess, which would otherwise still find this handle open.
  handles_.erase(it);
  // Another open handle of the same process keeps the board, and its channels run on undisturbed.
  if (held && !HolderProcess()) ResetChannels(true);
}

void Board::PublishChannel(std::size_t channel) {
  nodes_[channel]->Publish(channels_[channel]);
}

// Puts every channel back to its power-on state: off the bus, with an empty FIFO and default
// filter and timing. With released set, the handles' notification choices go as well; Reset passes
// false to keep them. Outside the constructor the caller holds the mutex.
void Board::ResetChannels(bool released) {
  for (std::size_t c = 0; c < channels_.size(); ++c) {
    channels_[c] = Channel{};
    channels_[c].nominal = kDefaultNominal;
    channels_[c].data = kDefaultData;
    PublishChannel(c);
  }
  if (released) {
    for (auto& [token, handle] : handles_) handle.notifyMask = 0;
  }
  // A transmit waiting on one of these channels wakes, finds it disconnected and ends.
  changed_.notify_all();
}

// Counts microseconds since tickBase_: a frame that passed 2.5 ms after it gets tick 2500.
std::uint64_t Board::TickAt(std::chrono::steady_clock::time_point when) const {
  // A frame that passed before the last tick reset counts from the reset.
  const auto elapsed = std::max(when - tickBase_, std::chrono::steady_clock::duration::zero());
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

// Open admits a further handle only for the process that already holds the board, so the first
// handle found open settles the answer. Needs the mutex, as do the checks built on it.
std::optional<std::uint32_t> Board::HolderProcess() const {
  for (const auto& [token, handle] : handles_) {
    if (handle.opens > 0) return handle.processId;
  }
  return std::nullopt;
}

// Ownership goes by process, not by handle: a handle that never opened the board may use it while
// another handle of its process has it open. Returns 0 when access is granted.
std::uint32_t Board::CheckAccess(std::uint32_t processId) const {
  const auto holder = HolderProcess();
  if (!holder) return KODR_NO_PROCESS_INFO;
  return *holder == processId ? 0 : KODR_IN_USE_BY_OTHER_PROCESS;
}

std::uint32_t Board::CheckProcess(const driver::Hello& caller, std::uint64_t named) {
  // Compares the process id written in the request with the one the connection gave when it was
  // made. It touches no shared state and so runs before the mutex is taken.
  return named == caller.processId ? 0 : KODR_NO_PROCESS_INFO;
}

std::uint32_t Board::CheckChannel(std::uint32_t processId, std::uint32_t channel) const {
  // Access comes first, so a foreign process gets the ownership error even for a channel that does
  // not exist. After a result of 0 the handlers index channels_ without another check.
  if (const std::uint32_t r = CheckAccess(processId)) return r;
  return channel < channels_.size() ? 0 : KODR_CHANNEL_RANGE;
}

// One bit per channel that this handle subscribed to and that has frames waiting. With mask 3 and
// frames only on channel 1 the result is 2. The bits follow the FIFO's present content, so reading
// them clears nothing.
std::uint32_t Board::EventBits(std::uint64_t token) const {
  const auto it = handles_.find(token);
  if (it == handles_.end()) return 0;
  std::uint32_t bits = 0;
  for (std::size_t c = 0; c < channels_.size(); ++c) {
    const std::uint32_t bit = 1u << c;
    if ((it->second.notifyMask & bit) != 0 && !channels_[c].fifo.empty()) bits |= bit;
  }
  return bits;
}

void Board::DeliverTo(std::size_t channel, std::span<const Frame> frames) {
  std::lock_guard lock(mutex_);
  Channel& c = channels_[channel];
  // Checked again under the mutex because the channel may have left the bus after the sender
  // looked at the node's mirror.
  if (!c.connected || c.busOff) return;
  for (const Frame& frame : frames) Store(c, frame);
  // Once for the whole batch, after all frames are stored, so a woken caller finds them together.
  AnswerWaits();
}

void Board::Store(Channel& c, const Frame& frame) {
  // Counts as a good reception even if the filter then drops the frame, so this must stay ahead of
  // the filter.
  if (c.receiveErrors > 0) --c.receiveErrors;
  if (!Accepts(c.filter, frame)) return;
  // A full FIFO keeps its old frames and loses the new one. The loss is remembered and marked on
  // the next frame that is stored, so the mark sits on the first frame after the gap and does not
  // tell how many were lost.
  if (c.fifo.size() >= kReceiveFifoFrames) {
    c.overflowed = true;
    return;
  }
  c.fifo.push_back(
      {frame, TickAt(frame.passed), c.overflowed ? std::uint32_t{KODR_RECEIVE_OVERFLOW} : 0u});
  c.overflowed = false;
}

// Must run with the mutex held after anything that can set an event bit: a delivered frame or a
// new subscription. Removing the wait as it is answered keeps it from being answered twice.
void Board::AnswerWaits() {
  std::erase_if(waits_, [this](const Wait& w) {
    if (EventBits(w.token) == 0) return false;
    w.answer->Send(true);
    return true;
  });
}

// Completes a request in one of three ways: false for an injected failure, an injected result, or
// the handler's own result in the layout's Result field. With a fault the handler does not run, so
// board state stays as it was.
template <typename Layout, typename Handler>
bool Board::Answer(Buffer b, const std::optional<Fault>& fault, Handler&& handler) {
  if (fault) {
    if (fault->fail) return false;
    Put<typename Layout::Result>(b, fault->result);
    return true;
  }
  Put<typename Layout::Result>(b, handler());
  return true;
}

bool Board::OnRequest(const driver::Hello& caller, std::uint32_t code, Buffer b,
                      const Abandoned& abandoned, const std::shared_ptr<LateAnswer>& late) {
  const auto request = static_cast<Code>(code);
  const std::size_t size = driver::BufferSize(request);
  // The exact size match is what allows the handlers to read and write any field of their layout
  // without checking bounds.
  if (size == 0 || b.size() != size) return false;
  std::optional<Fault> fault;
  {
    std::lock_guard lock(mutex_);
    if (!present_) return false;
    // A fault serves one request and is removed under the mutex, so two concurrent requests cannot
    // both take it. One with a wrong buffer size has already returned and leaves the fault in
    // place. The lock ends before the switch because the handlers take it themselves.
    if (const auto it = faults_.find(code); it != faults_.end()) {
      fault = it->second;
      faults_.erase(it);
    }
  }
  switch (request) {
    case Code::kOpen:
      return Answer<driver::Session>(b, fault, [&] { return Open(caller, b); });
    case Code::kClose:
      return Answer<driver::Session>(b, fault, [&] { return Close(caller, b); });
    case Code::kReset:
      return Answer<driver::Session>(b, fault, [&] { return Reset(caller, b); });
    case Code::kChannelCounts:
      return Answer<driver::ChannelCounts>(b, fault, [&] { return ChannelCounts(b); });
    case Code::kResetTickCount:
      return Answer<driver::ResetTickCount>(b, fault, [&] { return ResetTickCount(caller); });
    case Code::kSetMonitorMode:
      return Answer<driver::ChannelFlag>(b, fault, [&] { return SetMonitorMode(caller, b); });
    case Code::kSetAcceptance:
      return Answer<driver::Acceptance>(b, fault, [&] { return SetAcceptance(caller, b); });
    case Code::kGetAcceptance:
      return Answer<driver::Acceptance>(b, fault, [&] { return GetAcceptance(caller, b); });
    case Code::kSetCanTiming:
      return Answer<driver::CanTiming>(b, fault, [&] { return SetCanTiming(caller, b); });
    case Code::kGetCanTiming:
      return Answer<driver::CanTiming>(b, fault, [&] { return GetCanTiming(caller, b); });
    case Code::kSetCanFdTiming:
      return Answer<driver::CanFdTiming>(b, fault, [&] { return SetCanFdTiming(caller, b); });
    case Code::kGetCanFdTiming:
      return Answer<driver::CanFdTiming>(b, fault, [&] { return GetCanFdTiming(caller, b); });
    case Code::kBusConnect:
      return Answer<driver::ChannelFlag>(b, fault, [&] { return BusConnect(caller, b); });
    case Code::kGetChannelStatus:
      return Answer<driver::ChannelStatus>(b, fault, [&] { return GetChannelStatus(caller, b); });
    case Code::kTransmit:
      return Answer<driver::Transmit>(b, fault, [&] { return Transmit(caller, b, abandoned); });
    case Code::kReceive:
      return Answer<driver::Receive>(b, fault, [&] { return Receive(caller, b); });
    case Code::kNotify:
      return Answer<driver::Notify>(b, fault, [&] { return Notify(caller, b); });
    case Code::kWaitEvent:
      // The wait has no result field: a refusal completes it at once.
      if (fault) return !fault->fail;
      return WaitEvent(caller, b, late);
    case Code::kEventStatus:
      return Answer<driver::EventStatus>(b, fault, [&] { return EventStatus(caller, b); });
    case Code::kBoardName:
      return Answer<driver::BoardName>(b, fault, [&] { return BoardName(b); });
    case Code::kPortAccess:
      return Answer<driver::PortAccess>(b, fault, [&] { return PortAccess(caller, b); });
    case Code::kDeviceInfo:
      return Answer<driver::DeviceInfo>(b, fault, [&] { return DeviceInfo(b); });
  }
  return false;
}

// Opens are counted per handle, so each needs its own Close. Ticks restart only when the board was
// free; a second open by the same process leaves the running time base alone.
std::uint32_t Board::Open(const driver::Hello& caller, Buffer b) {
  if (const auto r = CheckProcess(caller, Get<driver::Session::ProcessId>(b))) return r;
  std::lock_guard lock(mutex_);
  const auto holder = HolderProcess();
  if (holder && *holder != caller.processId) return KODR_IN_USE_BY_OTHER_PROCESS;
  if (!holder) tickBase_ = std::chrono::steady_clock::now();
  ++handles_[caller.token].opens;
  return 0;
}

std::uint32_t Board::Close(const driver::Hello& caller, Buffer b) {
  if (const auto r = CheckProcess(caller, Get<driver::Session::ProcessId>(b))) return r;
  std::lock_guard lock(mutex_);
  if (const auto r = CheckAccess(caller.processId)) return r;
  // The close counts against the caller's own handle first, else against another
  // handle of the same process.
  auto it = handles_.find(caller.token);
  if (it == handles_.end() || it->second.opens == 0) {
    it = std::find_if(handles_.begin(), handles_.end(), [&](const auto& entry) {
      return entry.second.opens > 0 && entry.second.processId == caller.processId;
    });
    // CheckAccess has just found an open handle of this process under the same lock, so this only
    // guards the dereference below.
    if (it == handles_.end()) return KODR_NO_PROCESS_INFO;
  }
  --it->second.opens;
  // The last close of the process frees the board: its channels leave the bus and all
  // subscriptions are dropped.
  if (!HolderProcess()) ResetChannels(true);
  return 0;
}

// Takes all channels off the bus and discards received frames, but keeps the opens, the
// subscriptions and any waiting event request.
std::uint32_t Board::Reset(const driver::Hello& caller, Buffer b) {
  if (const auto r = CheckProcess(caller, Get<driver::Session::ProcessId>(b))) return r;
  std::lock_guard lock(mutex_);
  if (const auto r = CheckAccess(caller.processId)) return r;
  ResetChannels(false);
  tickBase_ = std::chrono::steady_clock::now();
  return 0;
}

// Needs neither an open board nor the mutex, as it reads only the configuration and the bus list,
// which stay as the constructor set them.
std::uint32_t Board::ChannelCounts(Buffer b) {
  using L = driver::ChannelCounts;
  // The caller names the board it means; the name must be this board's, terminated.
  bool matches = Get<L::Selector>(b) == 1 && config_.model.size() < L::Name::count;
  // Runs one step past the last character to compare the terminator too: a two-character model
  // checks three units, the third against 0. The size test above keeps that step inside the name
  // field. The cast through uint8_t stops a character above 127 from being sign-extended.
  for (std::size_t i = 0; matches && i <= config_.model.size(); ++i) {
    const std::uint16_t expected =
        i < config_.model.size() ? static_cast<std::uint8_t>(config_.model[i]) : 0;
    matches = protocol::Le16(b, L::Name::At(i)) == expected;
  }
  if (!matches) return KODR_DEVICE_ACCESS;
  Put<L::First>(b, buses_.size());
  Put<L::Second>(b, 0);
  return 0;
}

std::uint32_t Board::ResetTickCount(const driver::Hello& caller) {
  std::lock_guard lock(mutex_);
  if (const auto r = CheckAccess(caller.processId)) return r;
  // Frames already in a FIFO keep the tick they were stored with, so ticks read by one Receive can
  // drop back after this.
  tickBase_ = std::chrono::steady_clock::now();
  return 0;
}

std::uint32_t Board::SetMonitorMode(const driver::Hello& caller, Buffer b) {
  using L = driver::ChannelFlag;
  const auto channel = static_cast<std::uint32_t>(Get<L::Channel>(b));
  const auto mode = Get<L::Value>(b);
  std::lock_guard lock(mutex_);
  if (const auto r = CheckChannel(caller.processId, channel)) return r;
  if (mode > 1) return KODR_MONITOR_MODE_RANGE;
  Channel& c = channels_[channel];
  // Refused while connected, so the mode cannot change under a transmit in progress.
  if (c.connected) return KODR_BUS_ON;
  c.monitor = mode == 1;
  PublishChannel(channel);
  return 0;
}

std::uint32_t Board::SetAcceptance(const driver::Hello& caller, Buffer b) {
  using L = driver::Acceptance;
  const auto channel = static_cast<std::uint32_t>(Get<L::Channel>(b));
  const AcceptanceFilter filter{static_cast<std::uint32_t>(Get<L::TypeMask>(b)),
                                static_cast<std::uint32_t>(Get<L::IdMask>(b)),
                                static_cast<std::uint32_t>(Get<L::IdCode>(b))};
  std::lock_guard lock(mutex_);
  if (const auto r = CheckChannel(caller.processId, channel)) return r;
  // Any type bit outside the allowed set refuses the whole filter, and the old one stays.
  if ((filter.typeMask & ~kAcceptanceTypeBits) != 0) return KODR_MESSAGE_TYPE_RANGE;
  Channel& c = channels_[channel];
  if (c.connected) return KODR_BUS_ON;
  // Affects frames stored from now on. Those left in the FIFO from an earlier connection are not
  // filtered again.
  c.filter = filter;
  return 0;
}

std::uint32_t Board::GetAcceptance(const driver::Hello& caller, Buffer b) {
  using L = driver::Acceptance;
  const auto channel = static_cast<std::uint32_t>(Get<L::Channel>(b));
  std::lock_guard lock(mutex_);
  if (const auto r = CheckChannel(caller.processId, channel)) return r;
  const AcceptanceFilter& f = channels_[channel].filter;
  Put<L::TypeMask>(b, f.typeMask);
  Put<L::IdMask>(b, f.idMask);
  Put<L::IdCode>(b, f.idCode);
  return 0;
}

std::uint32_t Board::SetCanTiming(const driver::Hello& caller, Buffer b) {
  using L = driver::CanTiming;
  const auto channel = static_cast<std::uint32_t>(Get<L::Channel>(b));
  const BitTiming timing =
      ReadTiming(b, L::Bitrate::offset, L::Tseg1::offset, L::Sjw::offset, L::Tseg2::offset);
  std::lock_guard lock(mutex_);
  if (const auto r = CheckChannel(caller.processId, channel)) return r;
  // The values are judged before the connection state, so a bad timing on a connected channel
  // reports the timing error and not KODR_BUS_ON.
  if (const auto r = CheckCanTiming(timing)) return r;
  Channel& c = channels_[channel];
  if (c.connected) return KODR_BUS_ON;
  // Replaces the arbitration timing that GetCanFdTiming reports as well, while the data phase
  // timing stays.
  c.nominal = timing;
  PublishChannel(channel);
  return 0;
}

std::uint32_t Board::GetCanTiming(const driver::Hello& caller, Buffer b) {
  using L = driver::CanTiming;
  const auto channel = static_cast<std::uint32_t>(Get<L::Channel>(b));
  std::lock_guard lock(mutex_);
  if (const auto r = CheckChannel(caller.processId, channel)) return r;
  WriteTiming(b, channels_[channel].nominal, L::Bitrate::offset, L::Tseg1::offset, L::Sjw::offset,
              L::Tseg2::offset);
  return 0;
}

std::uint32_t Board::SetCanFdTiming(const driver::Hello& caller, Buffer b) {
  using L = driver::CanFdTiming;
  const auto channel = static_cast<std::uint32_t>(Get<L::Channel>(b));
  const BitTiming arbitration = ReadTiming(b, L::ArbBitrate::offset, L::ArbTseg1::offset,
                                           L::ArbSjw::offset, L::ArbTseg2::offset);
  const BitTiming data = ReadTiming(b, L::DataBitrate::offset, L::DataTseg1::offset,
                                    L::DataSjw::offset, L::DataTseg2::offset);
  std::lock_guard lock(mutex_);
  if (const auto r = CheckChannel(caller.processId, channel)) return r;
  // Both phases are checked before either is stored, so a refused pair leaves the old timing
  // whole.
  if (const auto r = CheckFdTiming(arbitration, data)) return r;
  Channel& c = channels_[channel];
  if (c.connected) return KODR_BUS_ON;
  // One controller: the arbitration phase is the channel's nominal timing.
  c.nominal = arbitration;
  c.data = data;
  PublishChannel(channel);
  return 0;
}

std::uint32_t Board::GetCanFdTiming(const driver::Hello& caller, Buffer b) {
  using L = driver::CanFdTiming;
  const auto channel = static_cast<std::uint32_t>(Get<L::Channel>(b));
  std::lock_guard lock(mutex_);
  if (const auto r = CheckChannel(caller.processId, channel)) return r;
  const Channel& c = channels_[channel];
  WriteTiming(b, c.nominal, L::ArbBitrate::offset, L::ArbTseg1::offset, L::ArbSjw::offset,
              L::ArbTseg2::offset);
  WriteTiming(b, c.data, L::DataBitrate::offset, L::DataTseg1::offset, L::DataSjw::offset,
              L::DataTseg2::offset);
  return 0;
}

std::uint32_t Board::BusConnect(const driver::Hello& caller, Buffer b) {
  using L = driver::ChannelFlag;
  const auto channel = static_cast<std::uint32_t>(Get<L::Channel>(b));
  const auto connect = Get<L::Value>(b);
  std::lock_guard lock(mutex_);
  if (const auto r = CheckChannel(caller.processId, channel)) return r;
  if (connect > 1) return KODR_DEVICE_ACCESS;
  Channel& c = channels_[channel];
  if (connect == 1) {
    // A channel in bus-off is still connected, so recovering takes a disconnect first and then a
    // connect.
    if (c.connected) return KODR_BUS_ON;
    // Joining the bus starts from a clean error state (bus-off recovery included).
    c.connected = true;
    c.busOff = false;
    c.transmitErrors = 0;
    c.receiveErrors = 0;
  } else {
    if (!c.connected) return KODR_BUS_NOT_CONNECTED;
    // Filter, timing, error counters and FIFO are left alone, so frames received before can still
    // be fetched with Receive.
    c.connected = false;
    c.busOff = false;
  }
  PublishChannel(channel);
  // Ends a transmit that another thread has waiting on this channel, with KODR_BUS_NOT_CONNECTED
  // after a disconnect.
  changed_.notify_all();
  return 0;
}

std::uint32_t Board::GetChannelStatus(const driver::Hello& caller, Buffer b) {
  using L = driver::ChannelStatus;
  const auto channel = static_cast<std::uint32_t>(Get<L::Channel>(b));
  std::lock_guard lock(mutex_);
  if (const auto r = CheckChannel(caller.processId, channel)) return r;
  const Channel& c = channels_[channel];
  std::uint16_t status = kErrorActiveStatus;
  // Bus-off outranks the counters. Below it, either counter at 128 is enough: from 0, sixteen
  // unacknowledged attempts at 8 each make 128 and turn the channel error passive.
  if (c.busOff) {
    status = kBusOffStatus;
  } else if (c.transmitErrors >= kErrorPassive || c.receiveErrors >= kErrorPassive) {
    status = kErrorPassiveStatus;
  }
  Put<L::Status>(b, status);
  Put<L::TxErrors>(b, c.transmitErrors);
  Put<L::RxErrors>(b, c.receiveErrors);
  return 0;
}

// Reads and checks all messages before the first one is sent, so a bad message refuses the call
// with nothing on the bus. The deadline is taken once at the start and covers the whole batch, not
// each frame.
std::uint32_t Board::Transmit(const driver::Hello& caller, Buffer b, const Abandoned& abandoned) {
  using L = driver::Transmit;
  const auto channel = static_cast<std::uint32_t>(Get<L::Channel>(b));
  const auto count = Get<L::Count>(b);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(Get<L::TimeoutMs>(b));
  {
    std::lock_guard lock(mutex_);
    if (const auto r = CheckChannel(caller.processId, channel)) return r;
  }
  // Bounds the allocation below and keeps each index k inside the message arrays of the request.
  if (count > protocol::kMaxTransmit) return KODR_MESSAGE_COUNT_RANGE;
  std::vector<Frame> frames(count);
  for (std::size_t k = 0; k < count; ++k) {
    Frame& f = frames[k];
    f.type = protocol::Le32(b, L::Types::At(k));
    f.id = protocol::Le32(b, L::Ids::At(k));
    const std::uint16_t length = protocol::Le16(b, L::Lengths::At(k));
    // Has to come before the narrowing to one byte and the copy into the frame, which both rely on
    // the length being accepted.
    if (const auto r = CheckTransmitMessage(f.type, f.id, length)) return r;
    f.length = static_cast<std::uint8_t>(length);
    // A remote frame asks for `length` bytes and carries none.
    if ((f.type & protocol::type::kRemote) == 0) {
      std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(L::Data::At(k)), length, f.data.begin());
    }
  }
  {
    // Checked in a block of its own so that the mutex is free again before the bus is used: the
    // bus may deliver to another channel of this same board, and DeliverTo locks.
    std::lock_guard lock(mutex_);
    const Channel& c = channels_[channel];
    if (!c.connected) return KODR_BUS_NOT_CONNECTED;
    if (c.busOff) return KODR_BUS_OFF;
  }
  // The usual case, a bus where someone acknowledges, goes in one batch; otherwise each
  // frame is retried on its own until acknowledged or out of time.
  if (const std::size_t sent =
          buses_[channel]->SendAcknowledged(nodes_[channel].get(), std::span(frames))) {
    // Any count above 0 is taken as the whole batch done. The state is looked at again, as the
    // channel may have been disconnected or forced into bus-off during the send.
    std::lock_guard lock(mutex_);
    Channel& c = channels_[channel];
    if (!present_ || !c.connected) return KODR_BUS_NOT_CONNECTED;
    if (c.busOff) return KODR_BUS_OFF;
    // Each acknowledged frame takes one off the counter, down to 0 at the lowest: with 5 errors
    // and 8 frames sent, 5 is subtracted.
    c.transmitErrors = static_cast<std::uint16_t>(c.transmitErrors -
                                                  std::min<std::size_t>(c.transmitErrors, sent));
    return 0;
  }
  // Frames go strictly in order, and the first failure ends the call. Those already acknowledged
  // stay sent, and the result code does not say how many they were.
  for (const Frame& f : frames) {
    if (const auto r = SendOne(channel, f, deadline, abandoned)) return r;
  }
  return 0;
}

std::uint32_t Board::SendOne(std::size_t channel, const Frame& frame,
                             std::chrono::steady_clock::time_point deadline,
                             const Abandoned& abandoned) {
  for (;;) {
    // Sent without the mutex for the sake of DeliverTo. The first attempt is made even if the
    // deadline has already passed, so a timeout of 0 still tries once.
    const SendResult sent = buses_[channel]->Send(nodes_[channel].get(), frame);
    Lock lock(mutex_);
    // The reference stays valid through the wait below because channels_ is never resized and a
    // reset assigns to its elements in place.
    Channel& c = channels_[channel];
    if (!present_ || !c.connected) return KODR_BUS_NOT_CONNECTED;
    if (c.busOff) return KODR_BUS_OFF;
    if (sent == SendResult::kAcknowledged) {
      if (c.transmitErrors > 0) --c.transmitErrors;
      return 0;
    }
    // Only a real attempt without an acknowledgement costs errors; an offline one does not.
    if (sent == SendResult::kNotAcknowledged && c.transmitErrors < kErrorPassive) {
      c.transmitErrors = static_cast<std::uint16_t>(c.transmitErrors + kAckErrorPenalty);
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return KODR_TIMEOUT;
    // Offline while connected means monitor mode: the frame cannot go out at all.
    const auto retry =
        sent == SendResult::kOffline ? deadline : std::min(deadline, now + kRetryPause);
    // Gives up the mutex while it sleeps. On an early wake the loop tries once more and then
    // returns the matching code from the state checks above.
    changed_.wait_until(lock, retry, [&] { return !present_ || !c.connected || c.busOff; });
    // A caller that died meanwhile has its request cancelled, as the system does with
    // the requests of a handle that closes: its board is free again at once.
    if (abandoned()) return KODR_TIMEOUT;
  }
}

std::uint32_t Board::Receive(const driver::Hello& caller, Buffer b) {
  using L = driver::Receive;
  const auto channel = static_cast<std::uint32_t>(Get<L::Channel>(b));
  const auto asked = static_cast<std::size_t>(Get<L::Count>(b));
  std::lock_guard lock(mutex_);
  if (const auto r = CheckChannel(caller.processId, channel)) return r;
  auto& fifo = channels_[channel].fifo;
  // Asking for more than is stored or more than one call can carry is no error; the caller gets
  // what there is. An empty FIFO gives a count of 0 with result 0, and a disconnected channel can
  // still be read.
  const std::size_t n = std::min({asked, protocol::kMaxReceive, fifo.size()});
  // Clears the message arrays so that unused slots and the bytes beyond a frame's length read as 0
  // and not as what the caller left there.
  std::fill(b.begin() + L::Types::offset, b.begin() + L::Ticks::end, std::uint8_t{0});
  for (std::size_t k = 0; k < n; ++k) {
    const Received& r = fifo.front();
    protocol::PutLe32(b, L::Types::At(k), r.frame.type);
    protocol::PutLe32(b, L::Ids::At(k), r.frame.id);
    protocol::PutLe16(b, L::Lengths::At(k), r.frame.length);
    std::copy_n(r.frame.data.begin(), std::min<std::size_t>(r.frame.length, protocol::kDataSlot),
                b.begin() + static_cast<std::ptrdiff_t>(L::Data::At(k)));
    protocol::PutLe32(b, L::Errors::At(k), r.error);
    protocol::PutLe64(b, L::Ticks::At(k), r.tick);
    // Must stay last in the loop, since r refers to the front element.
    fifo.pop_front();
  }
  Put<L::Count>(b, n);
  return 0;
}

std::uint32_t Board::Notify(const driver::Hello& caller, Buffer b) {
  using L = driver::Notify;
  if (const auto r = CheckProcess(caller, Get<L::ProcessId>(b))) return r;
  const auto channel = static_cast<std::uint32_t>(Get<L::Channel>(b));
  const auto enable = Get<L::Enable>(b);
  std::lock_guard lock(mutex_);
  if (const auto r = CheckChannel(caller.processId, channel)) return r;
  if (enable > 1) return KODR_DEVICE_ACCESS;
  // The mask belongs to this handle alone; other handles of the same process subscribe for
  // themselves.
  std::uint32_t& mask = handles_[caller.token].notifyMask;
  mask = enable == 1 ? (mask | (1u << channel)) : (mask & ~(1u << channel));
  // Frames may already be waiting when the subscription begins, and no new delivery need follow to
  // wake a waiting caller.
  AnswerWaits();
  return 0;
}

// True means either an event is present now or the answer was deferred; a deferred one is sent
// later by AnswerWaits, or with false by Disappear.
bool Board::WaitEvent(const driver::Hello& caller, Buffer b,
                      const std::shared_ptr<LateAnswer>& late) {
  // Held from the event check to the push, so a frame cannot arrive in between and leave the new
  // wait unanswered.
  std::lock_guard lock(mutex_);
  if (!present_ || CheckAccess(caller.processId) != 0) return false;
  if (EventBits(caller.token) != 0) return true;
  if (!late->Defer(b)) return false;
  waits_.push_back({caller.token, late});
  return true;
}

std::uint32_t Board::EventStatus(const driver::Hello& caller, Buffer b) {
  std::lock_guard lock(mutex_);
  if (const auto r = CheckAccess(caller.processId)) return r;
  Put<driver::EventStatus::Channels>(b, EventBits(caller.token));
  return 0;
}

std::uint32_t Board::BoardName(Buffer b) {
  using L = driver::BoardName;
  // Clearing the whole field first also supplies the terminator, since at most count - 1
  // characters are written. A longer model name is cut.
  std::fill(b.begin() + L::Name::offset, b.begin() + L::Name::end, std::uint8_t{0});
  const std::size_t n = std::min(config_.model.size(), L::Name::count - 1);
  for (std::size_t i = 0; i < n; ++i) {
    protocol::PutLe16(b, L::Name::At(i), static_cast<std::uint8_t>(config_.model[i]));
  }
  return 0;
}

std::uint32_t Board::PortAccess(const driver::Hello& caller, Buffer b) {
  using L = driver::PortAccess;
  const auto kind = static_cast<std::uint16_t>(Get<L::Kind>(b));
  const auto selector = static_cast<std::size_t>(Get<L::Selector>(b));
  const auto offset = static_cast<std::size_t>(Get<L::Offset>(b));
  std::lock_guard lock(mutex_);
  if (const auto r = CheckAccess(caller.processId)) return r;
  const std::size_t width = PortWidth(kind);
  // Subtracting the width from the constant avoids an overflow that offset + width could have with
  // a huge offset. A 4-byte access may start no later than kRegisterBytes - 4. Unaligned offsets
  // are accepted.
  const bool inRange = kind <= static_cast<std::uint16_t>(driver::PortAccessKind::kOutD) &&
                       selector < kRegisterSelectors && offset <= kRegisterBytes - width;
  if (!inRange) return KODR_DEVICE_ACCESS;
  // Formed only after the range check. The registers are plain storage: writing them does not
  // change any channel.
  std::uint8_t* at = registers_[selector].data() + offset;
  if (kind < static_cast<std::uint16_t>(driver::PortAccessKind::kOutB)) {
    Put<L::Value>(b, protocol::LoadLe(at, width));
  } else {
    protocol::StoreLe(at, width, Get<L::Value>(b));
  }
  return 0;
}

// Answers from the configuration alone, so a process can ask before it opens the board. An unknown
// type leaves the value field untouched.
std::uint32_t Board::DeviceInfo(Buffer b) {
  using L = driver::DeviceInfo;
  std::int32_t value = 0;
  switch (Get<L::Type>(b)) {
    case kRomRevision:
      value = config_.romRevision;
      break;
    case kBoardRevision:
      value = config_.boardRevision;
      break;
    case kFirmwareVersion:
      value = config_.firmwareVersion;
      break;
    default:
      return KODR_NOT_SUPPORTED;
  }
  Put<L::Value1>(b, static_cast<std::uint32_t>(value));
  return 0;
}

}  // namespace kodr::sim::board
