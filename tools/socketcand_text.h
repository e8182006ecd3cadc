// The socketcand protocol's text: messages "< word arguments >" on a TCP stream.
//
// From clients: "< open BUS >", "< rawmode >", "< bcmmode >", "< echo >",
// "< send ID LEN B0 B1 ... >", "< sendrtr ID LEN >" and, for CAN FD,
// "< fdsend ID FLAGS LEN B0 B1 ... >" (FLAGS hex, 1: bit rate switch); a send with more
// than 8 bytes is a CAN FD frame too. The broadcast manager's commands:
// "< add SECS USECS ID LEN B... >", "< update ID LEN B... >", "< delete ID >",
// "< filter SECS USECS ID LEN MASK... >", "< subscribe SECS USECS ID >",
// "< unsubscribe ID >"; and "< fdframes >", which asks for CAN FD frames as fdframe.
// ID is hex; it is extended when written with 8 digits or above 7FF. LEN is the number of
// bytes that follow, in decimal or in hex (python-can writes hex); bytes are 1 or 2 hex
// digits each.
// To clients: "< hi >", "< ok >", "< echo >", "< error TEXT >", and the frames
// "< frame ID SECS.USECS DATA >", "< rtr ID SECS.USECS LEN >",
// "< fdframe ID SECS.USECS FLAGS DATA >" and "< error ID SECS.USECS DATA >" (SocketCAN's
// error frame), with DATA as one run of hex digit pairs.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tools/frame_text.h"
#include "tools/stamps.h"

namespace kodr::tools::socketcand {

// Longest message text between '<' and '>': an fdsend with 64 bytes fits well.
constexpr std::size_t kMaxMessage = 400;

// Cuts a byte stream into messages. Whitespace between messages is skipped; anything else
// there, or a message longer than kMaxMessage, breaks the stream for good.
class Splitter {
 public:
  void Feed(std::span<const std::uint8_t> bytes);
  struct Piece {
    enum Kind { kNone, kMessage, kBroken } kind = kNone;
    std::string text;  // the message between the brackets, or why the stream broke
  };
  // The next complete message; kNone until more bytes are fed.
  Piece Next();

 private:
  std::string pending_;
  std::size_t position_ = 0;
  bool broken_ = false;
};

// How a client reads CAN FD frames: not at all (python-can's client cannot parse them
// until it sends one itself), as "< frame ... >" with the longer data (python-can's, after
// it has sent one), or as "< fdframe ... >" with the flags.
enum class FdForm { kNone, kFrame, kFdFrame };

// A frame's identifier in both formats: the key of the broadcast manager's jobs.
struct CanId {
  std::uint32_t id = 0;
  bool extended = false;
  auto operator<=>(const CanId&) const = default;
};
CanId IdOf(const Frame& frame);

struct Open {
  std::string bus;
};
struct RawMode {};
struct BcmMode {};
struct Echo {};
struct FdFrames {};
struct Send {
  Frame frame;
  FdForm asks = FdForm::kNone;  // the form a client that sends this reads CAN FD frames in
};
struct Add {
  std::chrono::microseconds interval;
  Send send;
};
struct Update {
  Send send;
};
struct Delete {
  CanId id;
};
// "filter" when `mask` is given: a frame goes to the client when its masked data or its
// length changed; "subscribe" without: every frame does. At most one per `throttle`.
struct Receive {
  std::chrono::microseconds throttle;
  CanId id;
  std::optional<Frame> mask;
};
struct Unsubscribe {
  CanId id;
};
using Command = std::variant<Open, RawMode, BcmMode, Echo, FdFrames, Send, Add, Update, Delete,
                             Receive, Unsubscribe>;

Parsed<Command> ParseCommand(std::string_view message);

constexpr std::string_view kHello = "< hi >";
constexpr std::string_view kOk = "< ok >";
constexpr std::string_view kEcho = "< echo >";
// "< error TEXT >", with brackets in TEXT replaced so that it stays one message.
std::string ErrorMessage(std::string_view text);
// A received frame or device error as clients see it, CAN FD frames in `fd` form (not
// kNone). It starts with a space: a client that drops one character after every message
// it reads (python-can's does) then loses only that space.
std::string FrameMessage(const Frame& frame, WallMicros stamp, FdForm fd);

// The discovery beacon: `<CANBeacon name=... type="adapter" ...><URL>can://ADDRESS:PORT
// </URL><Bus name="CAN000:0"/>...</CANBeacon>`, names escaped for XML.
std::string Beacon(std::string_view url, std::span<const std::string> buses);

}  // namespace kodr::tools::socketcand
