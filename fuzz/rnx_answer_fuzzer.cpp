// The transport library's side of the address-space protocol: a unit that answers one
// read or write with whatever bytes the input holds, then ends the connection.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/socket.h"
#include "protocol/rnx_frame.h"
#include "sim/rnx/rnx.h"

namespace {

namespace rnx = kodr::protocol::rnx;
using kodr::fuzz::Check;
using kodr::platform::Socket;

constexpr std::uint32_t kMaxLength = 4096;

// A unit's address-space port on a loopback address of the fuzz targets' own.
struct Unit {
  Unit() {
    listener = Socket::ListenTcp({{127, 0, 49, 1}, 0});
    Check(listener.has_value(), "the unit listens");
    head[0] = 127;
    head[1] = 0;
    head[2] = 49;
    head[3] = 1;
    port = listener->LocalEndpoint()->port;
  }
  std::optional<Socket> listener;
  std::uint8_t head[24] = {};
  std::uint16_t port = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Unit unit;
  kodr::fuzz::FuzzInput in(std::span(data, size));
  const bool write = (in.Byte() & 1) != 0;
  const std::uint32_t address = in.U32();
  const std::uint32_t length = in.U16() % (kMaxLength + 1);
  std::uint8_t reserved = 0;
  const std::uint16_t handle = RNX_Open(unit.head, unit.port, &reserved);
  Check(handle >= 1 && handle <= 128, "a listening unit opens");
  auto peer = unit.listener->Accept();
  Check(peer.has_value(), "the unit accepts");
  const auto answer = in.Rest();
  Check(peer->SendAll(answer.first(answer.size() < 64 * 1024 ? answer.size() : 64 * 1024)),
        "the unit answers");
  peer->Shutdown();
  // Exactly as large as the call is told (one byte for none), so that a write past it
  // is caught.
  std::vector<std::uint8_t> buffer(length == 0 ? 1 : length);
  const std::uint16_t r = write ? RNX_Write(handle, address, length, buffer.data())
                                : RNX_Read(handle, address, length, buffer.data());
  if (length == 0) Check(r == rnx::kLength, "an empty transfer is refused");
  if (r == rnx::kOk) {
    const auto head = rnx::DecodeAnswerHeader(answer);
    Check(head && head->result == rnx::kOk, "success comes from an answer that says so");
    const auto delivered = answer.subspan(rnx::kAnswerHeaderSize);
    Check(write || (delivered.size() >= length &&
                    std::equal(buffer.begin(), buffer.begin() + length, delivered.begin())),
          "a read delivers the data of the answer");
  }
  Check(RNX_Close(handle) == rnx::kOk, "an open handle closes");
  return 0;
}
