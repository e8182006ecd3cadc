// The unit path until it is built: every unit operation is refused.
#include <array>

#include "unit/unit.h"

namespace kodr::unit {

// The contexts are built together on the first call and live until the process ends, so the same
// index gives the same object each time and the reference stays valid. The index must be below
// 256, as operator[] does not check it. A context holds mutexes and atomics and cannot be copied,
// hence the reference.
UnitContext& Context(std::size_t entryIndex) {
  static std::array<UnitContext, 256> contexts;
  return contexts[entryIndex];
}

// Failure is the missing handle, not a result code.
std::optional<std::uint16_t> Open(UnitContext&) { return std::nullopt; }
std::uint32_t Connect(UnitContext&, std::uint16_t, bool) { return KODR_NOT_SUPPORTED; }
// Open hands out no handle, so there is nothing to release.
void CloseTransport(std::uint16_t) {}
std::uint32_t Close(UnitContext&, std::uint16_t) { return KODR_NOT_SUPPORTED; }
std::uint32_t Reset(UnitContext&, std::uint16_t) { return KODR_NOT_SUPPORTED; }
std::uint32_t SetTimeout(UnitContext&, std::uint16_t, std::uint32_t) { return KODR_NOT_SUPPORTED; }
// The pointer is not written through, here and in the other getters, so a caller must look at the
// result before it reads the value.
std::uint32_t GetTimeout(UnitContext&, std::uint16_t, std::uint32_t*) { return KODR_NOT_SUPPORTED; }
std::uint32_t SetMonitorMode(UnitContext&, std::uint16_t, std::uint16_t, std::uint16_t) {
  return KODR_NOT_SUPPORTED;
}
std::uint32_t SetTiming(UnitContext&, std::uint16_t, std::uint16_t, std::uint32_t, std::uint16_t,
                        std::uint16_t, std::uint16_t) {
  return KODR_NOT_SUPPORTED;
}
std::uint32_t GetTiming(UnitContext&, std::uint16_t, std::uint16_t, std::uint32_t*, std::uint16_t*,
                        std::uint16_t*, std::uint16_t*) {
  return KODR_NOT_SUPPORTED;
}
std::uint32_t SetAcceptance(UnitContext&, std::uint16_t, std::uint16_t, std::uint32_t,
                            std::uint32_t, std::uint32_t) {
  return KODR_NOT_SUPPORTED;
}
std::uint32_t GetAcceptance(UnitContext&, std::uint16_t, std::uint16_t, std::uint32_t*,
                            std::uint32_t*, std::uint32_t*) {
  return KODR_NOT_SUPPORTED;
}
std::uint32_t GetChannelStatus(UnitContext&, std::uint16_t, std::uint16_t, std::int16_t*,
                               std::int16_t*, std::int16_t*) {
  return KODR_NOT_SUPPORTED;
}
std::uint32_t BusConnect(UnitContext&, std::uint16_t, std::uint16_t) { return KODR_NOT_SUPPORTED; }
std::uint32_t BusDisconnect(UnitContext&, std::uint16_t, std::uint16_t) {
  return KODR_NOT_SUPPORTED;
}
// Refused before the batch is looked at, so a count of 0 gets the same answer as a full one.
std::uint32_t Transmit(UnitContext&, std::uint16_t, std::uint16_t, std::uint32_t,
                       const std::uint32_t*, const std::uint32_t*, const std::uint16_t*,
                       const std::uint8_t*) {
  return KODR_NOT_SUPPORTED;
}
// The count keeps what the caller put in: a request for 10 still reads 10 after the refusal,
// though no message was delivered.
std::uint32_t Receive(UnitContext&, std::uint16_t, std::uint16_t, std::uint32_t*, std::uint32_t*,
                      std::uint32_t*, std::uint16_t*, std::uint8_t*, std::uint32_t*,
                      std::uint64_t*) {
  return KODR_NOT_SUPPORTED;
}
// A null callback is not told apart: it gets KODR_NOT_SUPPORTED too.
std::uint32_t NotifyChecks(UnitContext&, std::uint16_t, std::uint16_t, KodrCallback) {
  return KODR_NOT_SUPPORTED;
}
std::uint32_t StopNotifyChecks(UnitContext&, std::uint16_t, std::uint16_t) {
  return KODR_NOT_SUPPORTED;
}
// A bool cannot carry a refusal, so the answer is that nothing is waiting.
bool ChannelHasEvent(UnitContext&, std::uint16_t) { return false; }
std::uint32_t GetMaxChannels(UnitContext&, std::uint16_t, std::uint16_t*, std::uint16_t*) {
  return KODR_NOT_SUPPORTED;
}
std::uint32_t GetDeviceInfo(UnitContext&, std::uint16_t, std::uint16_t, std::int32_t*) {
  return KODR_NOT_SUPPORTED;
}
// The buffers are not even terminated, so they must not be read as strings afterwards.
std::uint32_t GetDeviceStrings(UnitContext&, std::uint16_t, std::uint16_t, char*, char*, char*) {
  return KODR_NOT_SUPPORTED;
}

}  // namespace kodr::unit
