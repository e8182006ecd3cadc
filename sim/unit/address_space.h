// The unit's address space as the transport protocol reaches it: which areas exist,
// which can be written, and what reads and writes of each do.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sim/config.h"
#include "sim/unit/unit_channel.h"

namespace kodr::sim::unit {

class AddressSpace {
 public:
  // `channels` and `nextCommandStatus` outlive the address space. A nonzero
  // `nextCommandStatus` is taken by the next command block write as its refusal.
  AddressSpace(const UnitConfig& config, std::span<const std::unique_ptr<UnitChannel>> channels,
               std::atomic<std::uint32_t>& nextCommandStatus);

  // Transport results: 0, 2 (no such area), 5 (empty or past the area's end), 1 (write
  // to a read-only area).
  std::uint16_t Read(std::uint32_t address, std::span<std::uint8_t> out) const;
  std::uint16_t Write(std::uint32_t address, std::span<const std::uint8_t> data);

 private:
  enum class Area { kInfo, kRestricted, kIdentity, kTimingState, kBoardRevision, kChannel };
  struct Region {
    std::uint32_t start = 0;
    std::uint32_t size = 0;
    Area area = Area::kInfo;
    std::uint16_t channel = 0;
    Block block = Block::kOpen;
  };
  // The region that holds [address, address + length), or the transport result.
  struct Found {
    const Region* region = nullptr;
    std::uint16_t result = 0;
  };
  Found Find(std::uint32_t address, std::size_t length) const;

  std::span<const std::unique_ptr<UnitChannel>> channels_;
  std::atomic<std::uint32_t>& nextCommandStatus_;
  std::vector<Region> regions_;
  std::array<std::uint8_t, 256> info_{};
  std::array<std::uint8_t, 128> identity_{};
};

}  // namespace kodr::sim::unit
