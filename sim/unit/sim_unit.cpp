/*
 * Serves a simulated unit over TCP, with one listener for the address space and two for each
 * channel. Each connection has a session that cuts requests out of its input, passes them to the
 * address space or its channel, and answers through Impl::Reply, which applies the answer delay.
 * Forced results, silence and delay are atomics in Impl that the sessions consult as they work. A
 * stream request with nothing to deliver can be held in its session until channel news, a timer or
 * further input answers it.
 */
#include "sim/unit/sim_unit.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>

#include "platform/socket.h"
#include "platform/system.h"
#include "protocol/bytes.h"
#include "protocol/rnx_frame.h"
#include "protocol/unit_stream.h"
#include "sim/connection_host.h"
#include "sim/unit/address_space.h"
#include "sim/unit/records.h"
#include "sim/unit/unit_channel.h"

namespace kodr::sim {

namespace {

namespace rnx = protocol::rnx;
namespace st = protocol::stream;
using platform::Socket;
using protocol::Get;

// Larger stream start requests than this are not requests of ours.
constexpr std::uint32_t kMaxStreamStartRest = 4096;
// Channel groups are numbered from 0, so closing a channel's connections leaves those of the
// address space open.
constexpr int kAddressSpaceGroup = -1;
// A channel connection holds the largest request and as much again of the one after it.
constexpr std::size_t kChannelInput = 2 * st::TransmitRequest::kFullSize;
constexpr std::size_t kSpaceInput = rnx::kRequestHeaderSize + rnx::kMaxTransfer;

// A channel count out of range gives an empty list, which Start reports as an error. Channels
// without a bus of their own get a null one: with 4 channels and 2 buses, channels 2 and 3 have
// none.
std::vector<std::unique_ptr<unit::UnitChannel>> MakeChannels(const UnitConfig& config,
                                                             const std::vector<Bus*>& buses) {
  std::vector<std::unique_ptr<unit::UnitChannel>> channels;
  if (config.channels < 1 || config.channels > SimUnit::kMaxChannels) return channels;
  for (std::size_t c = 0; c < static_cast<std::size_t>(config.channels); ++c) {
    channels.push_back(std::make_unique<unit::UnitChannel>(c < buses.size() ? buses[c] : nullptr,
                                                           config.ownerGraceMs));
  }
  return channels;
}

}  // namespace

struct SimUnit::Impl {
  Impl(const UnitConfig& c, const std::vector<Bus*>& buses)
      : config(c), channels(MakeChannels(c, buses)), space(config, channels, nextCommandStatus) {}

  bool Start(std::string* error);
  void Stop();
  // Waits out the answer delay; false when the unit stops meanwhile.
  bool Pause();
  // Sends an answer after the answer delay; false when the connection is to close.
  bool Reply(Connection& connection, std::span<const std::uint8_t> answer);

  const UnitConfig config;
  // The values named next serve once: whoever uses one puts 0 in its place, so the request after
  // it takes the normal course.
  std::atomic<std::uint32_t> nextCommandStatus{0};
  std::atomic<std::uint32_t> nextTransmitStatus{0};
  std::atomic<std::uint32_t> nextStreamStartStatus{0};
  std::atomic<std::uint16_t> nextTransportResult{0};
  std::atomic<bool> silent{false};
  std::atomic<std::uint32_t> delayMs{0};
  std::atomic<std::uint64_t> ignoredStreamRequests{0};
  std::atomic<std::uint64_t> overtakenStreamAnswers{0};
  const std::vector<std::unique_ptr<unit::UnitChannel>> channels;
  // Refers to the channels and to nextCommandStatus, so it is declared after both and destroyed
  // before them.
  unit::AddressSpace space;
  ConnectionHost host;
  std::mutex stopMutex;
  std::condition_variable stopChanged;
  bool stopping = false;
  bool running = false;
};

namespace {

// The address space: one read or write at a time.
class SpaceSession final : public Session {
 public:
  SpaceSession(SimUnit::Impl& unit, Connection& connection)
      : unit_(unit), connection_(connection) {}

  // Serves each whole request in the buffer in turn and leaves an incomplete one there for the
  // next call. False closes the connection.
  bool OnBytes(InBuffer& in) override {
    while (in.size() >= rnx::kRequestHeaderSize) {
      const auto request = rnx::DecodeRequestHeader(in.Peek(rnx::kRequestHeaderSize));
      if (!request) return false;  // not our protocol: nothing after it can be trusted
      const bool write = request->operation == rnx::Operation::kWrite;
      // A write brings its data behind the header; a read is the header alone, however much it
      // asks for.
      const std::size_t whole = rnx::kRequestHeaderSize + (write ? request->length : 0);
      if (in.size() < whole) return true;
      // Serves both directions: the bytes to be written, or the zeroed room that a read fills.
      data_.assign(request->length, 0);
      if (write) {
        const auto bytes = in.Peek(whole).subspan(rnx::kRequestHeaderSize);
        std::copy(bytes.begin(), bytes.end(), data_.begin());
      }
      // Taken out before silence is checked, so a request ignored now is not answered once the
      // silence ends.
      in.Take(whole);
      if (unit_.silent) continue;
      rnx::AnswerHeader header;
      header.result = unit_.nextTransportResult.exchange(0);
      // With a forced failure the address space is not touched, so a refused write changes
      // nothing.
      if (header.result == rnx::kOk) {
        header.result = write ? unit_.space.Write(request->address, data_)
                              : unit_.space.Read(request->address, data_);
      }
      // Only a successful read sets a length here, and that length decides how much of data_
      // follows the header.
      if (!write && header.result == rnx::kOk) header.length = request->length;
      const auto encoded = rnx::EncodeAnswerHeader(header);
      answer_.assign(encoded.begin(), encoded.end());
      answer_.insert(answer_.end(), data_.begin(), data_.begin() + header.length);
      if (!unit_.Reply(connection_, answer_)) return false;
    }
    return true;
  }

 private:
  SimUnit::Impl& unit_;
  Connection& connection_;
  std::vector<std::uint8_t> data_;
  std::vector<std::uint8_t> answer_;
};

// A stream or send connection of a channel. A stream request with nothing to deliver is
// held without a thread: the channel's news or the hold time's end answers it.
class ChannelSession final : public Session {
 public:
  ChannelSession(SimUnit::Impl& unit, unit::UnitChannel& channel, Connection& connection)
      : unit_(unit), channel_(channel), connection_(connection) {
    channel_.ConnectionOpened();
  }

  bool OnBytes(InBuffer& in) override;
  void OnClose() override {
    {
      // The lock waits for a held answer that is just being sent; afterwards neither the watch nor
      // the timer is left when the channel hears of the close.
      std::lock_guard lock(mutex_);
      Unhold();
    }
    channel_.ConnectionClosed();
  }

 private:
  // The stream epoch the request was made under, and the two triggers that Unhold has to withdraw.
  struct Held {
    std::uint64_t stream = 0;
    std::uint64_t watch = 0;
    EventLoop::Id timer = 0;
  };

  // What a request did to the connection: the next may follow, its bytes are not all
  // there yet, or the connection is to be closed.
  enum class Step { kNext, kNeedMore, kClose };
  static Step Sent(bool ok) { return ok ? Step::kNext : Step::kClose; }
  Step OnStreamRequest(InBuffer& in);
  Step OnTransmit(InBuffer& in, std::uint32_t size);
  Step OnStreamStart(InBuffer& in, std::uint32_t size);

  bool AnswerStream(std::uint64_t stream, bool askerGone);
  void Hold(std::uint64_t stream);
  // Answers the held request, if there still is one.
  void AnswerHeld(bool askerGone);
  void Unhold();  // mutex_ held
  // The held request's answer, on a serving thread, if the connection is still there.
  static void AnswerHeldOf(const std::weak_ptr<Connection>& self) {
    // The triggers keep only a weak pointer, so a pending one does not keep a closed connection
    // alive. The cast holds because Hold passes the connection of its own ChannelSession.
    if (const auto connection = self.lock()) {
      static_cast<ChannelSession&>(connection->session()).AnswerHeld(false);
    }
  }

  SimUnit::Impl& unit_;
  unit::UnitChannel& channel_;
  Connection& connection_;
  std::mutex mutex_;  // the held request; its answer goes out while it is held
  std::optional<Held> held_;
  std::vector<std::uint8_t> request_;
};

bool ChannelSession::OnBytes(InBuffer& in) {
  // Bytes that come while a request is held mean its asker has stopped waiting.
  AnswerHeld(true);
  Step step = Step::kNext;
  // On kNeedMore the handlers have only peeked, so the next call starts again from the same
  // header.
  while (step == Step::kNext && in.size() >= st::Header::kSize) {
    const auto head = in.Peek(st::Header::kSize);
    const auto size = static_cast<std::uint32_t>(Get<st::Header::Size>(head));
    switch (Get<st::Header::Code>(head)) {
      // This request is the header alone, so its size word is not used.
      case st::kStreamRequest:
        step = OnStreamRequest(in);
        break;
      case st::kTransmit:
        step = OnTransmit(in, size);
        break;
      case st::kStreamStart:
        step = OnStreamStart(in, size);
        break;
      default:
        step = Step::kClose;  // unknown request: its length is unknown too
    }
  }
  return step != Step::kClose;
}

ChannelSession::Step ChannelSession::OnStreamRequest(InBuffer& in) {
  in.Take(st::Header::kSize);
  if (unit_.silent) {
    ++unit_.ignoredStreamRequests;
    return Step::kNext;
  }
  // Read once and passed along, so a request that is held is answered for the epoch in which it
  // came, even if the channel's has changed since.
  const std::uint64_t stream = channel_.StreamEpoch();
  // Held only if no bytes follow it, a hold time is configured and the channel has nothing due.
  // Bytes that follow count as the asker having moved on, so the answer then goes out at once as
  // overtaken.
  if (in.size() == 0 && unit_.config.streamHoldMs > 0 && !channel_.StreamAnswerDue(stream)) {
    Hold(stream);
    return Step::kNext;
  }
  return Sent(AnswerStream(stream, in.size() > 0));
}

ChannelSession::Step ChannelSession::OnTransmit(InBuffer& in, std::uint32_t size) {
  // The size word is the whole request: 60 bytes for CAN, 4176 for the full record.
  if (size < st::TransmitRequest::kClassicSize || size > st::TransmitRequest::kFullSize) {
    return Step::kClose;
  }
  if (in.size() < size) return Step::kNeedMore;
  // Copied before Take, since the request is decoded after its bytes have left the buffer.
  request_.assign(in.Peek(size).begin(), in.Peek(size).end());
  in.Take(size);
  if (unit_.silent) return Step::kNext;
  std::uint32_t status = unit_.nextTransmitStatus.exchange(0);
  // A forced status replaces the transmission: the frame is neither decoded nor passed to the
  // channel.
  if (status == 0) {
    const unit::DecodedTransmit decoded = unit::DecodeTransmitRequest(request_);
    // A bad record, such as one with a length field of 13 for 9 data bytes, is answered with a
    // status and the connection stays open. A size word out of range closes it instead.
    status =
        decoded.frame ? channel_.Transmit(*decoded.frame, decoded.remainingMs) : kTransmitBadFrame;
  }
  return Sent(unit_.Reply(connection_, unit::EncodeTransmitAnswer(status)));
}

ChannelSession::Step ChannelSession::OnStreamStart(InBuffer& in, std::uint32_t size) {
  // The size word counts the bytes after the header.
  if (size > kMaxStreamStartRest) return Step::kClose;
  const std::size_t whole = st::Header::kSize + size;
  if (in.size() < whole) return Step::kNeedMore;
  request_.assign(in.Peek(whole).begin(), in.Peek(whole).end());
  in.Take(whole);
  if (unit_.silent) return Step::kNext;
  // Only the low 16 bits of a forced status count, as the answer's status is that wide.
  auto status = static_cast<std::uint16_t>(unit_.nextStreamStartStatus.exchange(0));
  // Any other forced status is answered as it is, without a look at the request and without
  // starting the stream.
  if (status == kStreamStarted) {
    if (unit::ValidStreamStart(request_)) {
      channel_.StartStream();
    } else {
      status = kStreamStartMalformed;
    }
  }
  return Sent(unit_.Reply(connection_, unit::EncodeStreamStartAnswer(status)));
}

bool ChannelSession::AnswerStream(std::uint64_t stream, bool askerGone) {
  // A readable socket means that the peer has sent more or has closed; either way it no longer
  // waits for this answer. The answer is still sent, but the channel is told and the case is
  // counted.
  const bool gone =
      askerGone || connection_.socket().WaitReadable(0) == platform::Readiness::kReady;
  const auto answer = channel_.StreamAnswer(stream, !gone);
  if (gone) ++unit_.overtakenStreamAnswers;
  return unit_.Reply(connection_, answer);
}

void ChannelSession::Hold(std::uint64_t stream) {
  // Kept to the end, so that a trigger firing at once waits in AnswerHeld until both ids are
  // stored and can be withdrawn.
  std::lock_guard lock(mutex_);
  EventLoop& loop = unit_.host.loop();
  const std::weak_ptr<Connection> self = connection_.Self();
  held_ = Held{stream, 0, 0};
  // The callback only posts to the loop, so the answer is not sent from inside the channel's
  // notification.
  held_->watch = channel_.WatchStream([&loop, self] { loop.Post([self] { AnswerHeldOf(self); }); });
  held_->timer = loop.After(std::chrono::milliseconds(unit_.config.streamHoldMs),
                            [self] { AnswerHeldOf(self); });
  // News that came before the watch began.
  if (channel_.StreamAnswerDue(stream)) loop.Post([self] { AnswerHeldOf(self); });
}

// Does nothing without a held request, so OnClose can call it in either case.
void ChannelSession::Unhold() {
  if (!held_) return;
  channel_.UnwatchStream(held_->watch);
  unit_.host.loop().Cancel(held_->timer);
  held_.reset();
}

// The watch, the timer and new input all end here. Whichever comes first takes the request out,
// and a call that finds nothing held does nothing.
void ChannelSession::AnswerHeld(bool askerGone) {
  std::lock_guard lock(mutex_);
  if (!held_) return;
  const std::uint64_t stream = held_->stream;
  // Withdrawn before the answer is sent, so the request is answered only once. The mutex stays
  // held during the send, and OnBytes passes through here first, so the answer to a later request
  // cannot overtake this one.
  Unhold();
  AnswerStream(stream, askerGone);
}

}  // namespace

// Brings the unit up in steps. A failure on the way goes through fail, whose Stop closes the
// listeners opened so far and powers the channels down.
bool SimUnit::Impl::Start(std::string* error) {
  const auto fail = [&](std::string message) {
    Stop();
    if (error != nullptr) *error = config.name + ": " + std::move(message);
    return false;
  };
  // Does not go through fail, because its Stop would take down the unit that is running.
  if (running) {
    if (error != nullptr) *error = config.name + ": already running";
    return false;
  }
  if (channels.empty()) {
    return fail("channels must be 1 to " + std::to_string(SimUnit::kMaxChannels));
  }
  if (!host.valid()) return fail("cannot serve connections");
  {
    std::lock_guard lock(stopMutex);
    // Stop leaves the flag set, and while it is set Pause refuses every answer.
    stopping = false;
  }
  const auto epoch = std::chrono::steady_clock::now();
  // The channels share one epoch and are powered up before the first listener opens, so no
  // connection meets a channel that is still off.
  for (auto& channel : channels) channel->PowerUp(epoch);
  running = true;

  const auto listen = [&](const platform::Ipv4Endpoint& endpoint, int group, std::size_t input,
                          ConnectionHost::MakeSession make) {
    auto socket = platform::Socket::ListenTcp(endpoint);
    return socket && host.Listen(std::move(*socket), group, input, std::move(make));
  };
  const platform::Ipv4Endpoint spaceEndpoint{config.address, config.port};
  if (!listen(spaceEndpoint, kAddressSpaceGroup, kSpaceInput,
              [this](Connection& c) { return std::make_unique<SpaceSession>(*this, c); })) {
    return fail("cannot listen on " + spaceEndpoint.Text());
  }
  for (std::size_t c = 0; c < channels.size(); ++c) {
    const auto number = static_cast<std::uint16_t>(c);
    unit::UnitChannel* channel = channels[c].get();
    // Both ports get the same kind of session, so either one takes stream, transmit and stream
    // start requests.
    for (const std::uint16_t port : {st::ReceivePort(number), st::SendPort(number)}) {
      const platform::Ipv4Endpoint endpoint{config.address, port};
      // The channel number is also the group, which is how CloseConnections finds the connections
      // of both ports.
      if (!listen(endpoint, number, kChannelInput, [this, channel](Connection& connection) {
            return std::make_unique<ChannelSession>(*this, *channel, connection);
          })) {
        return fail("cannot listen on " + endpoint.Text());
      }
    }
  }
  return true;
}

// Also runs on a unit that was never started or only partly, from the destructor and from a failed
// Start.
void SimUnit::Impl::Stop() {
  {
    std::lock_guard lock(stopMutex);
    stopping = true;
  }
  // Sessions waiting out the answer delay are woken and the channels interrupted before the host
  // stops, so that it need not wait for them. Power goes off last, when the sessions are done with
  // the channels.
  stopChanged.notify_all();
  for (auto& channel : channels) channel->Interrupt();
  host.StopAll();
  for (auto& channel : channels) channel->PowerDown();
  running = false;
}

bool SimUnit::Impl::Pause() {
  // Read once, so a changed delay applies to the next answer and not to one already waiting.
  const auto delay = std::chrono::milliseconds(delayMs.load());
  std::unique_lock lock(stopMutex);
  // Even a wait of nothing would put the thread to sleep until a timer fires.
  if (delay.count() == 0) return !stopping;
  // wait_for returns the predicate, so true means that the unit stopped during the wait; the
  // negation tells Reply not to send.
  return !stopChanged.wait_for(lock, delay, [&] { return stopping; });
}

bool SimUnit::Impl::Reply(Connection& connection, std::span<const std::uint8_t> answer) {
  return Pause() && connection.Send(answer);
}

SimUnit::SimUnit(const UnitConfig& config, const std::vector<Bus*>& channelBuses)
    : impl_(std::make_unique<Impl>(config, channelBuses)) {}

SimUnit::~SimUnit() {
  // The sessions refer to Impl, so they are ended while it is still whole.
  Stop();
}

bool SimUnit::Start(std::string* error) {
  return impl_->Start(error);
}

void SimUnit::Stop() {
  impl_->Stop();
}

const UnitConfig& SimUnit::config() const {
  return impl_->config;
}

// Requests are still read, but dropped without effect. Silence is checked as a request arrives, so
// a stream request already held is still answered.
void SimUnit::SetSilent(bool silent) {
  impl_->silent = silent;
}

void SimUnit::SetAnswerDelay(std::uint32_t ms) {
  impl_->delayMs = ms;
}

void SimUnit::CloseConnections(std::uint16_t channel) {
  impl_->host.CloseGroup(channel);
}

// Goes straight to the address space, so silence, answer delay and a forced transport result do
// not apply. A forced command status does, since the address space takes it itself.
std::uint16_t SimUnit::WriteSpace(std::uint32_t address, std::span<const std::uint8_t> data) {
  return impl_->space.Write(address, data);
}

// A status not yet used is replaced by a second call for the same point, and 0 withdraws it.
void SimUnit::FailNextStatus(StatusPoint where, std::uint32_t status) {
  switch (where) {
    case StatusPoint::kCommand:
      impl_->nextCommandStatus = status;
      break;
    case StatusPoint::kTransmit:
      impl_->nextTransmitStatus = status;
      break;
    case StatusPoint::kStreamStart:
      impl_->nextStreamStartStatus = status;
      break;
  }
}

void SimUnit::ReportOverflow(std::uint16_t channel) {
  // A channel number past the end is ignored, here and in the calls below that take one.
  if (channel < impl_->channels.size()) impl_->channels[channel]->ReportOverflow();
}

void SimUnit::QueueStatusRecord(std::uint16_t channel, std::uint32_t classes,
                                const std::array<std::uint8_t, 8>& details) {
  if (channel < impl_->channels.size())
    impl_->channels[channel]->QueueStatusRecord(classes, details);
}

void SimUnit::MalformNextAnswer(std::uint16_t channel, Malformation how) {
  if (channel < impl_->channels.size()) impl_->channels[channel]->MalformNextAnswer(how);
}

void SimUnit::OversizeNextAnswer(std::uint16_t channel, std::uint32_t records) {
  if (channel < impl_->channels.size()) impl_->channels[channel]->OversizeNextAnswer(records);
}

void SimUnit::RefuseNextCommand(std::uint16_t channel, std::uint32_t command,
                                std::uint32_t status) {
  if (channel < impl_->channels.size())
    impl_->channels[channel]->RefuseNextCommand(command, status);
}

void SimUnit::RefuseNextTransport(std::uint16_t result) {
  // Used up by the next address space request that arrives over a connection while the unit is not
  // silent.
  impl_->nextTransportResult = result;
}

SimUnit::Activity SimUnit::activity() const {
  // The counters are read one after the other, so under traffic they need not belong to the same
  // moment.
  return {impl_->ignoredStreamRequests, impl_->overtakenStreamAnswers};
}

}  // namespace kodr::sim
