// Loopback addresses that belong to one test process alone, for the simulated and fake
// units it starts (in-process or as its children) and the proxies in front of them. Test
// cases run side by side, each in a process of its own; an address derived from the
// process id cannot be another live process's, so no two cases ever listen on the same
// address and port, whatever ports they choose.
//
// Slot k of process p is 127.A.B.C with B.C the low 16 bits of p and A = 64 + 64k + the
// bits of p above them. Process ids stay below 2^22 (the most Linux hands out; Windows
// and Wine hand out small multiples of 4, Wine's unique among one wineserver's
// processes), so slot 0 lies in 127.64-127.x.x and slot 1 in 127.128-191.x.x, and every
// address is an ordinary host address. Neither touches 127.0.x.x, where local services
// and the python tests' random units (127.0.50-59.x) live, nor 127.192.0.0 and above,
// the broadcast address among them.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/socket.h"
#include "platform/system.h"

namespace kodr::test {

using LoopbackAddress = std::array<std::uint8_t, 4>;

// Distinct addresses one process gets: slots 0 and 1.
constexpr unsigned kLoopbackSlots = 2;
constexpr std::uint32_t kLoopbackProcessIds = 1u << 22;

// Slot `k` of process `processId`; throws std::out_of_range beyond the ranges above.
inline LoopbackAddress LoopbackOf(std::uint32_t processId, unsigned k) {
  if (k >= kLoopbackSlots) {
    throw std::out_of_range("loopback slot " + std::to_string(k) + " of a process: only " +
                            std::to_string(kLoopbackSlots) + " exist");
  }
  if (processId >= kLoopbackProcessIds) {
    throw std::out_of_range("process id " + std::to_string(processId) +
                            " does not fit the 22 bits of a loopback address slot");
  }
  return {127, static_cast<std::uint8_t>(64 + 64 * k + (processId >> 16)),
          static_cast<std::uint8_t>(processId >> 8), static_cast<std::uint8_t>(processId)};
}

// This process's own address in slot `k`.
inline LoopbackAddress OwnLoopback(unsigned k = 0) {
  return LoopbackOf(platform::ProcessId(), k);
}

inline std::string DottedText(const LoopbackAddress& address) {
  return platform::Ipv4Endpoint{address, 0}.AddressText();
}

// The same address as text, for configuration files and expected messages.
inline std::string OwnLoopbackText(unsigned k = 0) {
  return DottedText(OwnLoopback(k));
}

}  // namespace kodr::test
