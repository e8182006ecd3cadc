// A simulated interface board and its driver: the channels on their virtual buses, the
// process that holds the board, and the answer to every control request of the driver
// table, served at the board's device path.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "protocol/driver_requests.h"
#include "sim/board/controller_rules.h"
#include "sim/board/driver_endpoint.h"
#include "sim/bus.h"
#include "sim/config.h"

namespace kodr::sim::board {

// Frames a channel's receive FIFO holds. A frame that finds it full is dropped, and the
// next frame stored carries 20220 in its error code to mark the gap.
constexpr std::size_t kReceiveFifoFrames = 4096;
// Register file behind the port access request: selectors 0 to 3, 256 bytes each.
constexpr std::size_t kRegisterSelectors = 4;
constexpr std::size_t kRegisterBytes = 256;

class Board final : public DriverService {
 public:
  // `channelBuses` holds the bus of each configured channel.
  Board(BoardConfig config, std::string socketPath, std::vector<Bus*> channelBuses);
  ~Board() override;
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  const BoardConfig& config() const { return config_; }
  const std::string& socketPath() const { return endpoint_.path(); }

  // Puts the channels on their buses and starts serving the device path.
  bool Start(std::string* error);
  // Stops serving (every connection closed, the socket file removed) and takes the
  // channels off their buses.
  void Stop();

  // Fault injection. The next request of `code` is answered with `result` in its
  // request result field, nothing else done (a code without one is answered at once).
  void RefuseNext(protocol::driver::Code code, std::uint32_t result);
  // The next request of `code` fails as a call (what DeviceIoControl returning false is).
  void FailNext(protocol::driver::Code code);
  // The board is unplugged: its device path goes away with every connection, and what
  // any process held of it is released. Reappear plugs it in again, in its reset state.
  void Disappear();
  bool Reappear(std::string* error);
  // Error states that a busy real bus produces.
  void ForceBusOff(int channel);
  void SetErrorCounters(int channel, std::uint16_t transmit, std::uint16_t receive);

  // DriverService
  void OnConnect(const protocol::driver::Hello& hello) override;
  void OnDisconnect(const protocol::driver::Hello& hello) override;
  bool OnRequest(const protocol::driver::Hello& caller, std::uint32_t code,
                 std::span<std::uint8_t> buffer, const Abandoned& abandoned,
                 const std::shared_ptr<LateAnswer>& late) override;

 private:
  struct Received {
    Frame frame;
    std::uint64_t tick = 0;
    std::uint32_t error = 0;
  };

  class ChannelNode;

  // Everything of a channel that the board's mutex guards.
  struct Channel {
    bool connected = false;
    bool busOff = false;
    bool monitor = false;
    BitTiming nominal;
    BitTiming data;
    AcceptanceFilter filter;
    std::deque<Received> fifo;
    bool overflowed = false;
    std::uint16_t transmitErrors = 0;
    std::uint16_t receiveErrors = 0;
  };

  // An open file handle: the connections that share one hello token.
  struct Handle {
    std::uint32_t processId = 0;
    int connections = 0;
    std::uint32_t opens = 0;       // open requests not yet matched by a close
    std::uint32_t notifyMask = 0;  // bit c: channel c's events are reported
  };

  // An event wait not answered yet.
  struct Wait {
    std::uint64_t token;
    std::shared_ptr<LateAnswer> answer;
  };

  struct Fault {
    bool fail = false;
    std::uint32_t result = 0;
  };

  using Lock = std::unique_lock<std::mutex>;
  using Buffer = std::span<std::uint8_t>;

  template <typename Layout, typename Handler>
  static bool Answer(Buffer b, const std::optional<Fault>& fault, Handler&& handler);

  // Frames from the bus into a channel's FIFO, under the board's mutex once.
  void DeliverTo(std::size_t channel, std::span<const Frame> frames);
  // One frame into the channel's FIFO; under mutex_.
  void Store(Channel& c, const Frame& frame);
  // Channels back to their power-on state; with `released`, no handle is notified any more.
  void ResetChannels(bool released);
  void PublishChannel(std::size_t channel);  // mirrors bus-visible state for the bus
  // The tick count (microseconds since the last tick reset) of an instant.
  std::uint64_t TickAt(std::chrono::steady_clock::time_point when) const;
  std::optional<std::uint32_t> HolderProcess() const;
  // 0, 20003 (held by another process) or 20004 (held by nobody).
  std::uint32_t CheckAccess(std::uint32_t processId) const;
  // The process named in an open, close, reset or notify request must be the caller's.
  static std::uint32_t CheckProcess(const protocol::driver::Hello& caller, std::uint64_t named);
  std::uint32_t CheckChannel(std::uint32_t processId, std::uint32_t channel) const;
  std::uint32_t EventBits(std::uint64_t token) const;

  std::uint32_t Open(const protocol::driver::Hello& caller, Buffer b);
  std::uint32_t Close(const protocol::driver::Hello& caller, Buffer b);
  std::uint32_t Reset(const protocol::driver::Hello& caller, Buffer b);
  std::uint32_t ChannelCounts(Buffer b);
  std::uint32_t ResetTickCount(const protocol::driver::Hello& caller);
  std::uint32_t SetMonitorMode(const protocol::driver::Hello& caller, Buffer b);
  std::uint32_t SetAcceptance(const protocol::driver::Hello& caller, Buffer b);
  std::uint32_t GetAcceptance(const protocol::driver::Hello& caller, Buffer b);
  std::uint32_t SetCanTiming(const protocol::driver::Hello& caller, Buffer b);
  std::uint32_t GetCanTiming(const protocol::driver::Hello& caller, Buffer b);
  std::uint32_t SetCanFdTiming(const protocol::driver::Hello& caller, Buffer b);
  std::uint32_t GetCanFdTiming(const protocol::driver::Hello& caller, Buffer b);
  std::uint32_t BusConnect(const protocol::driver::Hello& caller, Buffer b);
  std::uint32_t GetChannelStatus(const protocol::driver::Hello& caller, Buffer b);
  std::uint32_t Transmit(const protocol::driver::Hello& caller, Buffer b,
                         const Abandoned& abandoned);
  std::uint32_t Receive(const protocol::driver::Hello& caller, Buffer b);
  std::uint32_t Notify(const protocol::driver::Hello& caller, Buffer b);
  // Answers at once when the caller has an event, else leaves the answer to AnswerWaits.
  bool WaitEvent(const protocol::driver::Hello& caller, Buffer b,
                 const std::shared_ptr<LateAnswer>& late);
  // Answers the waits whose handle now has an event; after anything that can give one.
  void AnswerWaits();
  std::uint32_t EventStatus(const protocol::driver::Hello& caller, Buffer b);
  std::uint32_t BoardName(Buffer b);
  std::uint32_t PortAccess(const protocol::driver::Hello& caller, Buffer b);
  std::uint32_t DeviceInfo(Buffer b);
  // Puts one message on the bus until it is acknowledged, the deadline passes or the
  // caller is gone.
  std::uint32_t SendOne(std::size_t channel, const Frame& frame,
                        std::chrono::steady_clock::time_point deadline, const Abandoned& abandoned);

  const BoardConfig config_;
  const std::vector<Bus*> buses_;
  std::vector<std::unique_ptr<ChannelNode>> nodes_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;  // a channel changed, the board left
  bool present_ = false;
  std::vector<Channel> channels_;
  std::map<std::uint64_t, Handle> handles_;  // by hello token
  std::vector<Wait> waits_;
  std::chrono::steady_clock::time_point tickBase_;
  std::map<std::uint32_t, Fault> faults_;  // by control code
  std::array<std::array<std::uint8_t, kRegisterBytes>, kRegisterSelectors> registers_{};

  DriverEndpoint endpoint_;
};

}  // namespace kodr::sim::board
