// The stand-in transport library: a table of 128 handles, each a TCP connection to a
// unit's address-space port, one exchange at a time per handle.
#include "sim/rnx/rnx.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/deadline.h"
#include "platform/socket.h"
#include "protocol/rnx_frame.h"

namespace {

namespace rnx = kodr::protocol::rnx;
using kodr::platform::Deadline;
using kodr::platform::Ipv4Endpoint;
using kodr::platform::Readiness;
using kodr::platform::Socket;

// A call that has to reconnect first can spend this on top of kExchangeMs, so about two seconds in
// all.
constexpr int kConnectMs = 1000;
// One bound for a whole exchange, the request sent and the answer taken, however the
// unit divides its bytes.
constexpr int kExchangeMs = 1000;
// A handle is the slot's index plus one, 1 to 128, which leaves 0 free as RNX_Open's answer for
// failure.
constexpr std::size_t kHandles = 128;

// An open slot may have no socket: the handle stays valid, and endpoint is what Exchange connects
// to again. Only RNX_Close sets open back to false.
struct Slot {
  std::mutex mutex;  // one exchange at a time; guards everything below
  bool open = false;
  Ipv4Endpoint endpoint;
  std::optional<Socket> socket;  // none after a broken exchange: the next one reconnects
};

// Built on the first call, which C++ runs once even when several threads arrive together. The
// slots hold mutexes and cannot be copied, so callers get a reference.
std::array<Slot, kHandles>& Slots() {
  static std::array<Slot, kHandles> slots;
  return slots;
}

// Must come before the table is indexed with handle - 1u, where handle 0 would wrap far past the
// end.
bool InRange(std::uint16_t handle) {
  return handle >= 1 && handle <= kHandles;
}

// Gives no socket when the connect fails and also when the socket cannot be made non-blocking.
// RNX_Open answers 0 then, Exchange kClose.
std::optional<Socket> Connect(const Ipv4Endpoint& endpoint) {
  auto socket = Socket::ConnectTcp(endpoint, kConnectMs);
  // Non-blocking, so that a send to a unit that stopped reading ends at the deadline.
  if (socket && !socket->SetNonBlocking(true)) return std::nullopt;
  return socket;
}

// Keeps a unit's refusal apart from a failed connection. A refusal has a result other than kOk
// with broken false, so the connection is kept for the next exchange.
struct Outcome {
  std::uint16_t result = rnx::kOk;
  bool broken = false;  // the connection is out of step with the unit
};

Outcome Broken(std::uint16_t result) {
  return {result, true};
}

// TCP may deliver an answer in pieces, so this loops and moves out past what has arrived: for 12
// bytes that come as 8 and 4, the second round waits with 4 left. An empty span returns kOk
// without touching the socket.
Outcome ReceiveExact(Socket& socket, std::span<std::uint8_t> out, const Deadline& deadline) {
  while (!out.empty()) {
    const Readiness ready = socket.WaitReadable(deadline.Left());
    if (ready == Readiness::kTimeout) return Broken(rnx::kTimeout);
    if (ready != Readiness::kReady) return Broken(rnx::kClose);
    const long n = socket.Receive(out);
    if (n <= 0) return Broken(rnx::kClose);
    out = out.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// Sends the header and payload, then takes an answer header and any data. The single deadline is
// shared by all the steps, so time spent sending is no longer there for receiving.
Outcome ExchangeOn(Socket& socket, const rnx::RequestHeader& header,
                   std::span<const std::uint8_t> payload, std::span<std::uint8_t> readInto) {
  const Deadline deadline(kExchangeMs);
  const auto head = rnx::EncodeRequestHeader(header);
  std::vector<std::uint8_t> request(head.begin(), head.end());
  request.insert(request.end(), payload.begin(), payload.end());
  if (!socket.SendAll(request, deadline.Left())) {
    // SendAll reports only that it failed; whether any time is left tells a unit that stopped
    // reading from a connection that broke.
    return Broken(deadline.Left() == 0 ? rnx::kTimeout : rnx::kClose);
  }
  std::array<std::uint8_t, rnx::kAnswerHeaderSize> answerHead{};
  if (const Outcome o = ReceiveExact(socket, answerHead, deadline); o.result != rnx::kOk) {
    return o;
  }
  const auto answer = rnx::DecodeAnswerHeader(answerHead);
  if (!answer) return Broken(rnx::kClose);
  // A refusal carries no data, a success exactly what was asked for.
  const std::size_t expected = answer->result == rnx::kOk ? readInto.size() : 0;
  // With any other length the end of this answer is unknown, and bytes left in the stream would be
  // taken for the next answer's header. A 16-byte read answered with length 12 therefore drops the
  // connection.
  if (answer->length != expected) return Broken(rnx::kClose);
  if (answer->result != rnx::kOk) return {answer->result, false};
  // For a write readInto is empty, so this returns kOk at once.
  return ReceiveExact(socket, readInto, deadline);
}

// Holds the slot's mutex through the reconnect and the whole exchange, so calls on the same handle
// queue up while other handles go on. The caller must have checked the handle's range.
std::uint16_t Exchange(std::uint16_t handle, const rnx::RequestHeader& header,
                       std::span<const std::uint8_t> payload, std::span<std::uint8_t> readInto) {
  Slot& slot = Slots()[handle - 1u];
  std::lock_guard lock(slot.mutex);
  if (!slot.open) return rnx::kHandle;
  if (!slot.socket) slot.socket = Connect(slot.endpoint);
  if (!slot.socket) return rnx::kClose;
  const Outcome outcome = ExchangeOn(*slot.socket, header, payload, readInto);
  // An answer that comes after a timeout would otherwise be read as the answer to the next
  // request.
  if (outcome.broken) slot.socket.reset();
  return outcome.result;
}

// The result is kOk, which is zero, when the transfer may go ahead, so callers test it as a
// condition. The handle is checked first, then the buffer, then the length, and the first fault
// found is the one reported.
std::uint16_t CheckTransfer(std::uint16_t handle, std::uint32_t length, const void* buffer) {
  if (!InRange(handle)) return rnx::kHandle;
  if (buffer == nullptr) return rnx::kParameter;
  if (length == 0 || length > rnx::kMaxTransfer) return rnx::kLength;
  return rnx::kOk;
}

}  // namespace

extern "C" {

// Connects before it looks for a slot, so no slot is locked while the connect waits. When no slot
// is free, the new connection is dropped on return and the answer is 0.
uint16_t RNX_Open(const void* unitContext, uint16_t port, uint8_t* /*reserved*/) {
  if (unitContext == nullptr) return 0;
  Ipv4Endpoint endpoint;
  const auto* address = static_cast<const std::uint8_t*>(unitContext);
  // Exactly as many bytes are read as an IPv4 address has, so the caller's buffer must hold at
  // least those four.
  std::copy_n(address, endpoint.address.size(), endpoint.address.begin());
  endpoint.port = port;
  auto socket = Connect(endpoint);
  if (!socket) return 0;
  auto& slots = Slots();
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // A slot in the middle of an exchange is in use anyway.
    std::unique_lock lock(slots[i].mutex, std::try_to_lock);
    // Skipping open slots gives the lowest free handle: with 1 and 3 open, the next one is 2.
    if (!lock.owns_lock() || slots[i].open) continue;
    slots[i].open = true;
    slots[i].endpoint = endpoint;
    slots[i].socket = std::move(socket);
    return static_cast<uint16_t>(i + 1);
  }
  return 0;
}

// Data is received straight into the caller's buffer, so a read that fails partway may leave its
// beginning overwritten.
uint16_t RNX_Read(uint16_t handle, uint32_t address, uint32_t length, void* buffer) {
  if (const auto bad = CheckTransfer(handle, length, buffer)) return bad;
  return Exchange(handle, {rnx::Operation::kRead, address, length}, {},
                  std::span(static_cast<std::uint8_t*>(buffer), length));
}

// The empty last argument makes ExchangeOn accept a success only when its answer carries no data.
uint16_t RNX_Write(uint16_t handle, uint32_t address, uint32_t length, const void* buffer) {
  if (const auto bad = CheckTransfer(handle, length, buffer)) return bad;
  return Exchange(handle, {rnx::Operation::kWrite, address, length},
                  std::span(static_cast<const std::uint8_t*>(buffer), length), {});
}

// Waits for an exchange in progress on this handle to end. A second close gets kHandle, and the
// number may be given out again by a later RNX_Open.
uint16_t RNX_Close(uint16_t handle) {
  if (!InRange(handle)) return rnx::kHandle;
  Slot& slot = Slots()[handle - 1u];
  std::lock_guard lock(slot.mutex);
  if (!slot.open) return rnx::kHandle;
  slot.open = false;
  slot.socket.reset();
  return rnx::kOk;
}

// From here on the arguments are ignored, so even a handle out of range gets RNX_NOT_SUPPORTED and
// not kHandle.
uint16_t RNX_Find(void*, uint32_t, uint32_t*, uint32_t) {
  return RNX_NOT_SUPPORTED;
}
uint16_t RNX_ReadWrite(uint16_t, uint32_t, uint32_t, const void*, void*) {
  return RNX_NOT_SUPPORTED;
}
uint16_t RNX_Reset(uint16_t) {
  return RNX_NOT_SUPPORTED;
}
uint16_t RNX_Set_Opt(uint16_t, uint32_t, uint32_t) {
  return RNX_NOT_SUPPORTED;
}
uint16_t RNX_NotifySetting(uint16_t, void*, uint32_t) {
  return RNX_NOT_SUPPORTED;
}
uint16_t RNX_IpChenge(const void*) {
  return RNX_NOT_SUPPORTED;
}
uint16_t RNX_Control(uint16_t, uint32_t, const void*, void*, uint32_t) {
  return RNX_NOT_SUPPORTED;
}
uint16_t RNX_StopNotify(uint16_t, uint32_t) {
  return RNX_NOT_SUPPORTED;
}
uint16_t RNX_Multi_Open(const void*, uint32_t, uint16_t, uint16_t*) {
  return RNX_NOT_SUPPORTED;
}
uint16_t RNX_Multi_Read(uint16_t, uint32_t, uint32_t, void*) {
  return RNX_NOT_SUPPORTED;
}
uint16_t RNX_Multi_Write(uint16_t, uint32_t, uint32_t, const void*) {
  return RNX_NOT_SUPPORTED;
}
uint16_t RNX_Multi_Reset(uint16_t) {
  return RNX_NOT_SUPPORTED;
}
uint16_t RNX_Multi_Close(uint16_t) {
  return RNX_NOT_SUPPORTED;
}
uint16_t RNX_Multi_Set_Opt(uint16_t, uint32_t, uint32_t) {
  return RNX_NOT_SUPPORTED;
}

}  // extern "C"
