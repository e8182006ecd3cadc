// The stream start: the request built from any acceptance words (which the simulated
// unit must take as well formed), and the unit's answer to it, whatever bytes that is,
// read by the real answer wait from a socket.
#include <cstddef>
#include <cstdint>
#include <span>

#include "dll/unit/bus_connection.h"
#include "fuzz/fuzz_support.h"
#include "kodr.h"
#include "sim/unit/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kodr::fuzz::Check;
  static kodr::fuzz::Loopback loopback;
  kodr::fuzz::FuzzInput in(std::span(data, size));
  const auto request = kodr::unit::StreamStartRequest(in.U32(), in.U32());
  Check(kodr::sim::unit::ValidStreamStart(request), "a stream start request is well formed");
  auto socket = loopback.Deliver(in.Rest());
  const std::uint32_t r = kodr::unit::AwaitStreamStartAnswer(socket);
  Check(r == KODR_SUCCESS || r == KODR_FRAME_FORMAT_RANGE || r == KODR_TRANSPORT_TIMEOUT,
        "a stream start answer gives accepted, malformed or no answer");
  return 0;
}
