// The command block exchange with a unit channel: write the block, read it back, and
// take the unit's answer from the parameter and value words.
#pragma once

#include <cstdint>

namespace kodr::unit {

struct CommandAnswer {
  std::uint32_t parameter = 0;
  std::uint32_t value = 0;
};

// 22000 + v for a transport failure v; `statusFailure` when the unit refuses.
std::uint32_t ExchangeCommand(std::uint16_t handle, std::uint16_t channel, std::uint32_t command,
                              std::uint32_t parameter, std::uint32_t value,
                              std::uint32_t statusFailure, CommandAnswer* answer = nullptr);

// The command block written on its own, with no read-back.
std::uint32_t WriteCommand(std::uint16_t handle, std::uint16_t channel, std::uint32_t command);

// Owner block of a channel: the owning process and its tag.
struct Owner {
  std::uint32_t processId = 0;
  std::uint32_t tag = 0;
};
std::uint32_t ReadOwner(std::uint16_t handle, std::uint16_t channel, Owner* owner);
std::uint32_t ClaimOwner(std::uint16_t handle, std::uint16_t channel, const Owner& owner);
std::uint32_t ReleaseOwner(std::uint16_t handle, std::uint16_t channel);

}  // namespace kodr::unit
