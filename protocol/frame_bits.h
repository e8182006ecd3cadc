// The bits a CAN or CAN FD frame takes on the wire, counted from the frame's actual bits:
// stuff bits where its bit stream has five equal bits in a row, CAN FD's stuff count
// and fixed stuff bits, the CRC length for its data length, then the CRC delimiter,
// acknowledgement, end of frame and intermission. Pure code.
#pragma once

#include <cstdint>
#include <span>

namespace kodr::protocol {

struct WireBits {
  std::uint32_t nominal = 0;  // at the nominal (arbitration) bit rate
  std::uint32_t data = 0;     // at the data bit rate: a CAN FD frame with bit rate switch
  std::uint32_t Total() const { return nominal + data; }
};

// `type` holds protocol::type bits. `length` is the data length in bytes (for a remote
// frame the length it asks for; for CAN FD rounded up to the next length a length code
// can give); `data` holds the bytes sent (missing ones count as 0). A frame with bit rate
// switch sends from its error state bit to the end of its CRC at the data rate.
WireBits CountWireBits(std::uint32_t type, std::uint32_t id, std::uint32_t length,
                       std::span<const std::uint8_t> data);

// Nanoseconds on the wire at the given rates; a data rate of 0 is the nominal one, a
// nominal rate of 0 gives 0.
std::uint64_t WireNanos(const WireBits& bits, std::uint32_t nominalBitrate,
                        std::uint32_t dataBitrate);

}  // namespace kodr::protocol
