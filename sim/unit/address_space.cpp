/*
 * Serves reads and writes in one unit's address space. The constructor fills the fixed information
 * and identity bytes and lists the regions that exist; Find then matches each request to one
 * region or gives the result code to refuse it with. Read answers from those bytes, from constants
 * or from a channel, while Write goes through to channel blocks only.
 */
#include "sim/unit/address_space.h"

#include <algorithm>

#include "protocol/bytes.h"
#include "protocol/rnx_frame.h"
#include "protocol/unit_map.h"

namespace kodr::sim::unit {

namespace {

namespace um = protocol::unit;
namespace rnx = protocol::rnx;

}  // namespace

// The channels and the pending command status stay the caller's and must outlive this object.
AddressSpace::AddressSpace(const UnitConfig& config,
                           std::span<const std::unique_ptr<UnitChannel>> channels,
                           std::atomic<std::uint32_t>& nextCommandStatus)
    : channels_(channels), nextCommandStatus_(nextCommandStatus) {
  protocol::PutLe16(info_, um::kFirmwareBlockAddress + um::kFirmwareVersionOffset,
                    SimUnit::kFirmwareVersion);
  info_[um::kStatusAddress] = config.restricted ? um::kStatusRestricted : 0;
  // A serial longer than kSerialSize is cut there; a shorter one leaves the bytes after it as they
  // were.
  protocol::PutLe16(info_, um::kProductCodeAddress, config.product);
  std::copy_n(config.serial.begin(), std::min(config.serial.size(), um::kSerialSize),
              info_.begin() + um::kSerialAddress);
  identity_[0] = static_cast<std::uint8_t>(config.unitDevice);
  identity_[1] = config.productNumber;

  regions_ = {
      {0, static_cast<std::uint32_t>(info_.size()), Area::kInfo},
      {um::kRestrictedAddress, 1, Area::kRestricted},
      {um::kTimingStateAddress, 1, Area::kTimingState},
      {um::kBoardRevisionAddress, 1, Area::kBoardRevision},
  };
  // With a negative unitDevice no region is listed for identity_, so no address leads to it.
  if (config.unitDevice >= 0) {
    regions_.push_back({um::IdentityAddress(static_cast<std::uint16_t>(config.unitDevice)),
                        static_cast<std::uint32_t>(identity_.size()), Area::kIdentity});
  }
  // Each channel adds three regions, tagged with its index and block so that Read and Write can
  // pass a request on without working out the address again.
  for (std::size_t i = 0; i < channels_.size(); ++i) {
    const auto c = static_cast<std::uint16_t>(i);
    regions_.push_back(
        {um::ChannelOpenAddress(c), um::ChannelOpenBlock::kSize, Area::kChannel, c, Block::kOpen});
    regions_.push_back(
        {um::CommandAddress(c), um::CommandBlock::kSize, Area::kChannel, c, Block::kCommand});
    regions_.push_back(
        {um::OwnerAddress(c), um::OwnerBlock::kSize, Area::kChannel, c, Block::kOwner});
  }
}

// The first region holding the start address decides, and a request may not run on into a
// neighbour. An address in no region gives kArea; a bad length inside one gives kLength.
AddressSpace::Found AddressSpace::Find(std::uint32_t address, std::size_t length) const {
  for (const Region& r : regions_) {
    // The first test keeps the unsigned subtraction from wrapping.
    if (address < r.start || address - r.start >= r.size) continue;
    // The sums are made in 64 bits because an address near the top plus a length would wrap in 32.
    // For a region at 0x100 of size 0x10, address 0x10C with length 4 ends exactly at 0x110 and
    // passes; length 5 is refused.
    if (length == 0 || std::uint64_t{address} + length > std::uint64_t{r.start} + r.size) {
      return {nullptr, rnx::kLength};
    }
    return {&r, rnx::kOk};
  }
  return {nullptr, rnx::kArea};
}

// The caller chooses the length through the size of out, which is left alone when Find refuses.
std::uint16_t AddressSpace::Read(std::uint32_t address, std::span<std::uint8_t> out) const {
  const Found found = Find(address, out.size());
  if (found.region == nullptr) return found.result;
  const Region& r = *found.region;
  const std::size_t offset = address - r.start;
  switch (r.area) {
    case Area::kInfo:
      std::copy_n(info_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
      break;
    case Area::kIdentity:
      std::copy_n(identity_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
      break;
    case Area::kRestricted:
      // This region has size 1 and Find refuses length 0, so out holds exactly one byte. The
      // timing state and board revision rely on the same.
      out[0] = 0;
      break;
    case Area::kTimingState: {
      // Worked out afresh on each read, with a bit set for every channel whose TimingCurrent is
      // true.
      std::uint8_t state = 0;
      for (std::size_t c = 0; c < channels_.size(); ++c) {
        if (channels_[c]->TimingCurrent())
          state |= um::TimingStateBit(static_cast<std::uint16_t>(c));
      }
      out[0] = state;
      break;
    }
    case Area::kBoardRevision:
      out[0] = SimUnit::kBoardRevision;
      break;
    case Area::kChannel:
      channels_[r.channel]->ReadBlock(r.block, offset, out);
      break;
  }
  return rnx::kOk;
}

// Find's refusals come first, so a write that overruns a read-only region gets kLength and not
// kAccessViolation.
std::uint16_t AddressSpace::Write(std::uint32_t address, std::span<const std::uint8_t> data) {
  const Found found = Find(address, data.size());
  if (found.region == nullptr) return found.result;
  const Region& r = *found.region;
  if (r.area != Area::kChannel) return rnx::kAccessViolation;
  // Taking the status and clearing it is one atomic step, so a status that was set is used for one
  // command write only. Writes to the open and owner blocks pass 0 and leave it waiting.
  const std::uint32_t refusal = r.block == Block::kCommand ? nextCommandStatus_.exchange(0) : 0;
  return channels_[r.channel]->WriteBlock(r.block, address - r.start, data, refusal);
}

}  // namespace kodr::sim::unit
