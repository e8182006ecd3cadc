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
#include "sim/unit/address_space.h"
#include "sim/unit/connections.h"
#include "sim/unit/records.h"
#include "sim/unit/request_reader.h"
#include "sim/unit/unit_channel.h"

namespace kodr::sim {

namespace {

namespace rnx = protocol::rnx;
namespace st = protocol::stream;
using platform::Socket;
using protocol::Get;

// How long the rest of a request may take once its head has arrived.
constexpr int kRequestPieceMs = 2000;
// Larger stream start requests than this are not requests of ours.
constexpr std::uint32_t kMaxStreamStartRest = 4096;
constexpr int kAddressSpaceGroup = -1;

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
  void ServeAddressSpace(Socket& socket);
  void ServeChannel(Socket& socket, unit::UnitChannel& channel);

  const UnitConfig config;
  std::atomic<std::uint32_t> nextCommandStatus{0};
  std::atomic<std::uint32_t> nextTransmitStatus{0};
  std::atomic<std::uint32_t> nextStreamStartStatus{0};
  std::atomic<std::uint16_t> nextTransportResult{0};
  std::atomic<bool> silent{false};
  std::atomic<std::uint32_t> delayMs{0};
  std::atomic<std::uint64_t> ignoredStreamRequests{0};
  std::atomic<std::uint64_t> overtakenStreamAnswers{0};
  const std::vector<std::unique_ptr<unit::UnitChannel>> channels;
  unit::AddressSpace space;
  unit::ConnectionHost host;
  std::mutex stopMutex;
  std::condition_variable stopChanged;
  bool stopping = false;
  bool running = false;
};

bool SimUnit::Impl::Start(std::string* error) {
  const auto fail = [&](std::string message) {
    Stop();
    if (error != nullptr) *error = config.name + ": " + std::move(message);
    return false;
  };
  if (running) {
    if (error != nullptr) *error = config.name + ": already running";
    return false;
  }
  if (channels.empty()) {
    return fail("channels must be 1 to " + std::to_string(SimUnit::kMaxChannels));
  }
  {
    std::lock_guard lock(stopMutex);
    stopping = false;
  }
  const auto epoch = std::chrono::steady_clock::now();
  for (auto& channel : channels) channel->PowerUp(epoch);
  running = true;

  const platform::Ipv4Endpoint spaceEndpoint{config.address, config.port};
  if (!host.Listen(spaceEndpoint, kAddressSpaceGroup,
                   [this](Socket& s) { ServeAddressSpace(s); })) {
    return fail("cannot listen on " + spaceEndpoint.Text());
  }
  for (std::size_t c = 0; c < channels.size(); ++c) {
    const auto number = static_cast<std::uint16_t>(c);
    unit::UnitChannel* channel = channels[c].get();
    for (const std::uint16_t port : {st::ReceivePort(number), st::SendPort(number)}) {
      const platform::Ipv4Endpoint endpoint{config.address, port};
      const auto serve = [this, channel](Socket& s) {
        channel->ConnectionOpened();
        ServeChannel(s, *channel);
        channel->ConnectionClosed();
      };
      if (!host.Listen(endpoint, number, serve)) {
        return fail("cannot listen on " + endpoint.Text());
      }
    }
  }
  return true;
}

void SimUnit::Impl::Stop() {
  {
    std::lock_guard lock(stopMutex);
    stopping = true;
  }
  stopChanged.notify_all();
  for (auto& channel : channels) channel->Interrupt();
  host.StopAll();
  for (auto& channel : channels) channel->PowerDown();
  running = false;
}

bool SimUnit::Impl::Pause() {
  const auto delay = std::chrono::milliseconds(delayMs.load());
  std::unique_lock lock(stopMutex);
  // Even a wait of nothing would put the thread to sleep until a timer fires.
  if (delay.count() == 0) return !stopping;
  return !stopChanged.wait_for(lock, delay, [&] { return stopping; });
}

void SimUnit::Impl::ServeAddressSpace(Socket& socket) {
  std::array<std::uint8_t, rnx::kRequestHeaderSize> head{};
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> answer;
  while (socket.ReceiveAll(head, -1)) {
    const auto request = rnx::DecodeRequestHeader(head);
    if (!request) return;  // not our protocol: nothing after it can be trusted
    const bool write = request->operation == rnx::Operation::kWrite;
    data.resize(request->length);
    if (write && !socket.ReceiveAll(data, kRequestPieceMs)) return;
    if (silent) continue;
    rnx::AnswerHeader header;
    header.result = nextTransportResult.exchange(0);
    if (header.result == rnx::kOk) {
      header.result =
          write ? space.Write(request->address, data) : space.Read(request->address, data);
    }
    if (!write && header.result == rnx::kOk) header.length = request->length;
    const auto encoded = rnx::EncodeAnswerHeader(header);
    answer.assign(encoded.begin(), encoded.end());
    answer.insert(answer.end(), data.begin(), data.begin() + header.length);
    if (!Pause() || !socket.SendAll(answer)) return;
  }
}

void SimUnit::Impl::ServeChannel(Socket& socket, unit::UnitChannel& channel) {
  unit::RequestReader reader(socket);
  std::vector<std::uint8_t> request;
  std::vector<std::uint8_t> answer;
  for (;;) {
    const auto head = reader.Take(st::Header::kSize, -1);
    if (!head) return;
    request.assign(head->begin(), head->end());
    const auto size = static_cast<std::uint32_t>(Get<st::Header::Size>(request));
    // The rest of a request of `whole` bytes, put behind its head.
    const auto receiveRest = [&](std::size_t whole) {
      const auto rest = reader.Take(whole - st::Header::kSize, kRequestPieceMs);
      if (!rest) return false;
      request.insert(request.end(), rest->begin(), rest->end());
      return true;
    };
    bool streamAnswer = false;
    switch (Get<st::Header::Code>(request)) {
      case st::kStreamRequest:
        if (silent) {
          ++ignoredStreamRequests;
          continue;
        }
        answer = channel.NextStreamAnswer(static_cast<int>(config.streamHoldMs),
                                          [&reader] { return reader.MoreWaiting(); });
        streamAnswer = true;
        break;
      case st::kTransmit: {
        // The size word is the whole request: 60 bytes for CAN, 4176 for the full record.
        if (size < st::TransmitRequest::kClassicSize || size > st::TransmitRequest::kFullSize ||
            !receiveRest(size)) {
          return;
        }
        if (silent) continue;
        std::uint32_t status = nextTransmitStatus.exchange(0);
        if (status == 0) {
          const unit::DecodedTransmit decoded = unit::DecodeTransmitRequest(request);
          status = decoded.frame ? channel.Transmit(*decoded.frame, decoded.remainingMs)
                                 : kTransmitBadFrame;
        }
        const auto encoded = unit::EncodeTransmitAnswer(status);
        answer.assign(encoded.begin(), encoded.end());
        break;
      }
      case st::kStreamStart: {
        // The size word counts the bytes after the header.
        if (size > kMaxStreamStartRest || !receiveRest(st::Header::kSize + size)) return;
        if (silent) continue;
        auto status = static_cast<std::uint16_t>(nextStreamStartStatus.exchange(0));
        if (status == kStreamStarted) {
          if (unit::ValidStreamStart(request)) {
            channel.StartStream();
          } else {
            status = kStreamStartMalformed;
          }
        }
        const auto encoded = unit::EncodeStreamStartAnswer(status);
        answer.assign(encoded.begin(), encoded.end());
        break;
      }
      default:
        return;  // unknown request: its length is unknown too
    }
    if (!Pause()) return;
    if (streamAnswer && reader.MoreWaiting()) ++overtakenStreamAnswers;
    if (!socket.SendAll(answer)) return;
  }
}

SimUnit::SimUnit(const UnitConfig& config, std::vector<Bus*> channelBuses)
    : impl_(std::make_unique<Impl>(config, channelBuses)) {}

SimUnit::~SimUnit() {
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

void SimUnit::SetSilent(bool silent) {
  impl_->silent = silent;
}

void SimUnit::SetAnswerDelay(std::uint32_t ms) {
  impl_->delayMs = ms;
}

void SimUnit::CloseConnections(std::uint16_t channel) {
  impl_->host.CloseGroup(channel);
}

std::uint16_t SimUnit::WriteSpace(std::uint32_t address, std::span<const std::uint8_t> data) {
  return impl_->space.Write(address, data);
}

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
  impl_->nextTransportResult = result;
}

SimUnit::Activity SimUnit::activity() const {
  return {impl_->ignoredStreamRequests, impl_->overtakenStreamAnswers};
}

}  // namespace kodr::sim
