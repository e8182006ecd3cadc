// One unit transmit: the message a caller asks for, checked and built into its request
// exactly as CanTransmit does (and read back by the simulated unit, which must find the
// same frame), then the unit's answer to it, whatever bytes that is, read by the real
// answer wait from a socket.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "dll/unit/limits.h"
#include "dll/unit/transmit.h"
#include "fuzz/fuzz_support.h"
#include "kodr.h"
#include "sim/unit/records.h"

namespace {

namespace unit = kodr::unit;
using kodr::fuzz::Check;
using kodr::fuzz::FuzzInput;

void Request(FuzzInput& in) {
  std::array<std::uint8_t, KODR_DATA_SLOT> slot{};
  unit::OutgoingMessage message{in.U32(), in.U32(), in.U16(), slot.data()};
  const auto bytes = in.Bytes(slot.size());
  std::copy(bytes.begin(), bytes.end(), slot.begin());
  const std::uint32_t remainingMs = in.U16();
  if (message.length > KODR_DATA_SLOT) return;  // CanTransmit refuses it before the unit path
  if (unit::CheckMessage(*unit::FindModel(0x84), message) != KODR_SUCCESS) return;
  static unit::TransmitBuffer request;
  const std::size_t size = unit::BuildTransmitRequest(request, message, remainingMs);
  Check(size <= request.size(), "a transmit request fits its buffer");
  if ((message.type & KODR_MSG_CAN) == 0) return;
  const auto decoded = kodr::sim::unit::DecodeTransmitRequest(std::span(request).first(size));
  Check(decoded.frame.has_value(), "the unit reads a checked message as a frame");
  const bool remote = (message.type & KODR_MSG_REMOTE) != 0;
  Check(decoded.frame->id == message.id && decoded.frame->length == message.length,
        "the unit reads the identifier and length that were sent");
  Check(remote ||
            std::equal(slot.begin(), slot.begin() + message.length, decoded.frame->data.begin()),
        "the unit reads the data that were sent");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static kodr::fuzz::Loopback loopback;
  FuzzInput in(std::span(data, size));
  Request(in);
  const std::int64_t remainingMs = in.U16();
  auto socket = loopback.Deliver(in.Rest());
  const std::uint32_t r = unit::AwaitTransmitAnswer(socket, remainingMs);
  Check(r == KODR_SUCCESS || r == KODR_TIMEOUT || r == KODR_TRANSPORT_TIMEOUT,
        "a transmit answer gives sent, refused or no answer");
  return 0;
}
