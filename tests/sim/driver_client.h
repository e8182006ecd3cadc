// Talks to a simulated board the way the library does: driver requests with their
// buffer layouts over platform::DriverDevice, and raw endpoint connections for callers
// the library would never be (another process id, broken frames).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/driver_device.h"
#include "platform/socket.h"
#include "platform/system.h"
#include "protocol/driver_frame.h"
#include "protocol/driver_requests.h"
#include "sim/frame.h"

namespace kodr::test {

namespace driver = protocol::driver;

// One request buffer of layout L.
template <typename L>
struct Request {
  // Starts as zeros, so a field that is never Set goes out as 0. The same bytes carry the answer
  // back, which is why requests are passed by reference and read after the call.
  std::array<std::uint8_t, L::kSize> bytes{};
  template <typename F>
  Request& Set(std::uint64_t value) {
    // Writes in place and returns the request itself, so that calls can be chained.
    protocol::Put<F>(bytes, value);
    return *this;
  }
  template <typename F>
  std::uint64_t Get() const {
    return protocol::Get<F>(bytes);
  }
  // Says something about the request only after a successful Control; before that it reads
  // whatever the buffer was filled with.
  std::uint32_t result() const { return static_cast<std::uint32_t>(Get<typename L::Result>()); }
};

struct Received {
  sim::Frame frame;
  std::uint32_t error = 0;
  std::uint64_t tick = 0;
};

// The data must fit into the frame's array, since the copy does not check it. Bytes past the
// length keep the defaults of Frame.
inline sim::Frame MakeFrame(std::uint32_t type, std::uint32_t id, std::vector<std::uint8_t> data) {
  sim::Frame f;
  f.type = type;
  f.id = id;
  f.length = static_cast<std::uint8_t>(data.size());
  std::copy(data.begin(), data.end(), f.data.begin());
  return f;
}

class DriverClient {
 public:
  explicit DriverClient(const std::string& path) : device_(platform::DriverDevice::Open(path)) {}
  bool opened() const { return device_.has_value(); }
  // Dereferences without a check, so callers must have seen opened() return true.
  platform::DriverDevice& device() { return *device_; }

  // The request result, or nullopt when the call itself failed.
  template <typename L>
  std::optional<std::uint32_t> Send(driver::Code code, Request<L>& r) {
    // A device that did not open and a failed call both end as nullopt. A request that the board
    // refuses is a call that worked, and comes back as a result other than 0.
    if (!device_ || !device_->Control(static_cast<std::uint32_t>(code), r.bytes)) {
      return std::nullopt;
    }
    return r.result();
  }

  // Gives the id of the running process; RawConnection::Session is the one that can claim another.
  std::optional<std::uint32_t> Session(driver::Code code) {
    Request<driver::Session> r;
    r.Set<driver::Session::ProcessId>(platform::ProcessId());
    return Send(code, r);
  }

  std::optional<std::uint32_t> Connect(std::uint16_t channel, bool on = true) {
    Request<driver::ChannelFlag> r;
    r.Set<driver::ChannelFlag::Channel>(channel).Set<driver::ChannelFlag::Value>(on ? 1 : 0);
    return Send(driver::Code::kBusConnect, r);
  }

  // Passes the values on as they are, so a test can also send timings that the board has to
  // refuse.
  std::optional<std::uint32_t> SetCanTiming(std::uint16_t channel, std::uint32_t bitrate,
                                            std::uint16_t tseg1, std::uint16_t sjw,
                                            std::uint16_t tseg2) {
    using L = driver::CanTiming;
    Request<L> r;
    r.Set<L::Channel>(channel).Set<L::Bitrate>(bitrate).Set<L::Tseg1>(tseg1);
    r.Set<L::Sjw>(sjw).Set<L::Tseg2>(tseg2);
    return Send(driver::Code::kSetCanTiming, r);
  }

  // The frames must not outnumber the slots of the layout, and each length must fit one data slot;
  // neither is checked here.
  std::optional<std::uint32_t> Transmit(std::uint16_t channel,
                                        const std::vector<sim::Frame>& frames,
                                        std::uint32_t timeoutMs = 1000) {
    using L = driver::Transmit;
    Request<L> r;
    r.Set<L::TimeoutMs>(timeoutMs).Set<L::Channel>(channel).Set<L::Count>(frames.size());
    for (std::size_t k = 0; k < frames.size(); ++k) {
      // The layout has an array for each field rather than a record for each frame, so frame k is
      // spread over the k-th slot of every array.
      protocol::PutLe32(r.bytes, L::Types::At(k), frames[k].type);
      protocol::PutLe32(r.bytes, L::Ids::At(k), frames[k].id);
      protocol::PutLe16(r.bytes, L::Lengths::At(k), frames[k].length);
      std::copy_n(frames[k].data.begin(), frames[k].length, r.bytes.begin() + L::Data::At(k));
    }
    return Send(driver::Code::kTransmit, r);
  }

  // Up to `count` frames of the channel; fails the test when the request is refused.
  std::vector<Received> Receive(std::uint16_t channel, std::uint32_t count = 170) {
    using L = driver::Receive;
    Request<L> r;
    r.Set<L::Channel>(channel).Set<L::Count>(count);
    const auto result = Send(driver::Code::kReceive, r);
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value. A
    // nullopt fails here as well.
    EXPECT_EQ(result, 0u);
    // Count works both ways: it asks for a number of frames and comes back with the number
    // delivered. After a failure it could still hold the number asked for, so the result is then
    // left empty.
    std::vector<Received> out(result == 0u ? r.Get<L::Count>() : 0);
    for (std::size_t k = 0; k < out.size(); ++k) {
      out[k].frame.type = protocol::Le32(r.bytes, L::Types::At(k));
      out[k].frame.id = protocol::Le32(r.bytes, L::Ids::At(k));
      out[k].frame.length = static_cast<std::uint8_t>(protocol::Le16(r.bytes, L::Lengths::At(k)));
      // Copies the whole slot whatever the length, so a test can also look at the bytes behind the
      // data.
      std::copy_n(r.bytes.begin() + L::Data::At(k), 64, out[k].frame.data.begin());
      out[k].error = protocol::Le32(r.bytes, L::Errors::At(k));
      out[k].tick = protocol::Le64(r.bytes, L::Ticks::At(k));
    }
    return out;
  }

  // Returns the whole buffer for the caller to read with Get. A failure is recorded in the test,
  // but the buffer is returned all the same.
  Request<driver::ChannelStatus> Status(std::uint16_t channel) {
    Request<driver::ChannelStatus> r;
    r.Set<driver::ChannelStatus::Channel>(channel);
    EXPECT_EQ(Send(driver::Code::kGetChannelStatus, r), 0u);
    return r;
  }

 private:
  std::optional<platform::DriverDevice> device_;
};

// A connection to the endpoint that speaks the framing by hand.
class RawConnection {
 public:
  explicit RawConnection(const std::string& path) : socket_(platform::Socket::ConnectUnix(path)) {}
  bool connected() const { return socket_.has_value(); }
  platform::Socket& socket() { return *socket_; }

  bool Hello(std::uint64_t token, std::uint32_t processId) {
    const auto hello = driver::EncodeHello({token, processId});
    std::vector<std::uint8_t> answer;
    // The hello counts as accepted when the exchange succeeds and its answer has no body.
    return Exchange(driver::kHelloCode, hello, answer) && answer.empty();
  }

  // Sends a request and reads its answer; false when no answer comes or it fails.
  bool Exchange(std::uint32_t code, std::span<const std::uint8_t> request,
                std::vector<std::uint8_t>& answer) {
    if (!socket_ || !socket_->SendAll(driver::EncodeRequest(code, request))) return false;
    std::uint8_t head[driver::kFrameHeaderSize];
    if (!socket_->ReceiveAll(head, 5000)) return false;
    // Gives nothing when the header does not decode as an answer, and the exchange then fails
    // without reading a body.
    const auto h = driver::DecodeHeader(head, driver::kAnswerMagic);
    if (!h) return false;
    answer.assign(h->length, 0);
    // The body is read before the word is judged, so that after a refused request the stream
    // stands at the next header and the connection can be used again.
    return socket_->ReceiveAll(answer, 5000) && h->word == 1;
  }

  // The session request of another process (the hello's process id).
  std::optional<std::uint32_t> Session(driver::Code code, std::uint32_t processId) {
    Request<driver::Session> r;
    r.Set<driver::Session::ProcessId>(processId);
    std::vector<std::uint8_t> answer;
    // The size is compared before the result is read at its offset, as a shorter answer would not
    // reach that far.
    if (!Exchange(static_cast<std::uint32_t>(code), r.bytes, answer) ||
        answer.size() != r.bytes.size()) {
      return std::nullopt;
    }
    return protocol::Le32(answer, driver::Session::Result::offset);
  }

  // True once the endpoint has closed this connection.
  bool ClosedByPeer() {
    // A closed connection also becomes readable, so this waits for either data or the end, for up
    // to 5 seconds; a timeout counts as not closed.
    if (socket_->WaitReadable(5000) != platform::Readiness::kReady) return false;
    std::uint8_t byte = 0;
    // Zero is the end of the stream and a negative value an error. A byte still waiting gives
    // false and is used up by the check.
    return socket_->Receive(std::span<std::uint8_t>(&byte, 1)) <= 0;
  }

 private:
  std::optional<platform::Socket> socket_;
};

}  // namespace kodr::test
