// kodr-dump's captures: SocketCAN's frame form and the pcapng blocks, byte by byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kodr.h"
#include "tools/pcapng.h"
#include "tools/socketcan_frame.h"

namespace kodr::tools {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Packet(const Frame& frame) {
  return pcapng::SocketCanPacket(ToSocketCan(frame));
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Capture, FramesInSocketCanForm) {
  EXPECT_EQ(Packet(std::get<Frame>(ParseFrame("123#DEADBEEF"))),
            (Bytes{0x00, 0x00, 0x01, 0x23, 4, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 0}));
  // Extended and remote flags in the identifier word, most significant byte first.
  EXPECT_EQ(Packet(std::get<Frame>(ParseFrame("12345678#R2"))),
            (Bytes{0xD2, 0x34, 0x56, 0x78, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  Bytes fd{0x00, 0x00, 0x00, 0x42, 2, 0x05, 0, 0, 0xAA, 0xBB};
  fd.resize(72, 0);
  EXPECT_EQ(Packet(std::get<Frame>(ParseFrame("042##1AABB"))), fd);
  fd[5] = 0x04;  // CAN FD without the bit rate switch
  EXPECT_EQ(Packet(std::get<Frame>(ParseFrame("042##0AABB"))), fd);
  // A loss is a controller error frame with "receive overflow"; other device errors keep
  // their code.
  EXPECT_EQ(Packet(ErrorFrame(KODR_RECEIVE_OVERFLOW)),
            (Bytes{0x20, 0, 0, 0x04, 8, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Packet(ErrorFrame(0x0A0B0C0D)),
            (Bytes{0x20, 0, 0, 0x80, 8, 0, 0, 0, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 0, 0}));
}

TEST(Capture, PcapngBlocks) {
  EXPECT_EQ(pcapng::SectionHeader(),
            (Bytes{0x0A, 0x0D, 0x0D, 0x0A, 28,   0,    0,    0,    0x4D, 0x3C, 0x2B, 0x1A, 1, 0,
                   0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 28,   0,    0, 0}));
  // The name option is padded to four bytes.
  EXPECT_EQ(pcapng::InterfaceDescription("CAN0:1"),
            (Bytes{1, 0, 0,   0,   36,  0,   0,   0,   227, 0, 0, 0, 72, 0, 0,  0, 2, 0,
                   6, 0, 'C', 'A', 'N', '0', ':', '1', 0,   0, 0, 0, 0,  0, 36, 0, 0, 0}));
  const Bytes packet{1, 2, 3, 4, 5};
  EXPECT_EQ(
      pcapng::EnhancedPacket(3, 0x0000000100000002, packet),
      Concat({{6, 0, 0, 0, 40, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 5, 0, 0, 0},
              {1, 2, 3, 4, 5, 0, 0, 0},
              {40, 0, 0, 0}}));
}

}  // namespace
}  // namespace kodr::tools
