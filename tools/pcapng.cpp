/*
 * Builds pcapng blocks as byte vectors, ready to be written one after another. Each function fills
 * a Block, which opens with the type and a placeholder length, and whose Finish appends the length
 * and patches it into the front. In a capture the section header comes first, then the interface
 * descriptions, then the packets, which name their interface by its position among the
 * descriptions, from 0.
 */
#include "tools/pcapng.h"

namespace kodr::tools::pcapng {

namespace {

constexpr std::size_t kBlockOverhead = 12;  // type, length before, length after

// A block under construction. Shifts, not memory copies, split the numbers, so the host's byte
// order plays no part. Finish moves the bytes out, so it is called once and last.
class Block {
 public:
  explicit Block(std::uint32_t type) {
    U32(type);
    U32(0);  // total length, known at the end
  }
  void U16(std::uint16_t v) {
    bytes_.push_back(static_cast<std::uint8_t>(v));
    bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v));
    U16(static_cast<std::uint16_t>(v >> 16));
  }
  template <typename Bytes>
  void Padded(const Bytes& data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    // Rounds the whole block up to a multiple of 4, which pads the data correctly only if it began
    // on such a multiple. A 5-byte interface name starts at 20 and ends at 25, so 3 zeros bring it
    // to 28.
    bytes_.resize((bytes_.size() + 3) & ~std::size_t{3}, 0);
  }
  std::vector<std::uint8_t> Finish() {
    // The 4 counts the trailing length itself: a section header has 24 bytes by now and gets a
    // total of 28.
    const auto total = static_cast<std::uint32_t>(bytes_.size() + 4);
    U32(total);
    for (int i = 0; i < 4; ++i)
      bytes_[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(total >> (8 * i));
    return std::move(bytes_);
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

std::vector<std::uint8_t> SectionHeader() {
  Block block(kSectionHeaderType);
  block.U32(kByteOrderMagic);
  block.U16(1);           // major version
  block.U16(0);           // minor version
  block.U32(0xFFFFFFFF);  // section length: not given
  block.U32(0xFFFFFFFF);
  return block.Finish();
}

std::vector<std::uint8_t> InterfaceDescription(std::string_view name) {
  Block block(kInterfaceDescriptionType);
  block.U16(kLinkTypeCanSocketCan);
  block.U16(0);
  block.U32(kCanFdPacketSize);
  block.U16(kOptionInterfaceName);
  // The name's own size, without the padding, so a reader can tell where the name ends.
  block.U16(static_cast<std::uint16_t>(name.size()));
  block.Padded(name);
  block.U16(kOptionEnd);
  block.U16(0);
  return block.Finish();
}

std::vector<std::uint8_t> SocketCanPacket(const SocketCanFrame& frame) {
  // The size follows the frame's kind, not its length: a CAN frame with 3 data bytes still takes
  // 16 bytes.
  std::vector<std::uint8_t> packet(frame.fd ? kCanFdPacketSize : kCanPacketSize, 0);
  for (int i = 0; i < 4; ++i) {
    packet[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(frame.id >> (24 - 8 * i));
  }
  packet[4] = frame.length;
  packet[5] = frame.fdFlags;
  const std::size_t room = packet.size() - kPacketHeaderSize;
  for (std::size_t i = 0; i < room; ++i) packet[kPacketHeaderSize + i] = frame.data[i];
  return packet;
}

std::vector<std::uint8_t> EnhancedPacket(std::uint32_t interface, std::uint64_t micros,
                                         const std::vector<std::uint8_t>& packet) {
  Block block(kEnhancedPacketType);
  block.U32(interface);
  // The high word goes first although each word is little-endian: 1700000000123456 becomes 395812,
  // then 404759104.
  block.U32(static_cast<std::uint32_t>(micros >> 32));
  block.U32(static_cast<std::uint32_t>(micros));
  block.U32(static_cast<std::uint32_t>(packet.size()));
  block.U32(static_cast<std::uint32_t>(packet.size()));
  block.Padded(packet);
  return block.Finish();
}

// Magic, two version words and the 64-bit section length.
static_assert(kSectionHeaderSize == kBlockOverhead + 16);

}  // namespace kodr::tools::pcapng
