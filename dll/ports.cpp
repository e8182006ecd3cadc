// Register port access on boards: one request shape for six widths and directions.
#include "board_path.h"
#include "kodr.h"
#include "open_device.h"

using namespace kodr;
namespace driver = kodr::protocol::driver;

namespace {

using L = driver::PortAccess;

// T is deduced from the caller's pointer and must agree with the width that kind names, since the
// two are passed separately. The driver's value is cut to T, so 0x1234 read as a byte gives 0x34.
// On an error from the driver, *value is left untouched.
template <typename T>
std::uint32_t In(int16_t id, driver::PortAccessKind kind, uint16_t selector, uint32_t offset,
                 T* value) {
  auto d = FindDevice(id);
  if (!d) return KODR_INVALID_ID;
  if (value == nullptr) return KODR_INVALID_BUFFER;
  if (d->IsUnit()) return KODR_NOT_SUPPORTED;
  BoardRequest<L> request;
  request.Set<L::Kind>(static_cast<std::uint16_t>(kind));
  request.Set<L::Selector>(selector);
  request.Set<L::Offset>(offset);
  if (const std::uint32_t r = request.Send(d->entry, driver::Code::kPortAccess); r != 0) return r;
  *value = static_cast<T>(request.Get<L::Value>());
  return KODR_SUCCESS;
}

// The value arrives as 32 bits whatever the port width, so T cannot be deduced and each caller
// names it. Bits above the width are dropped before sending: CanOutB with 0x1FF sends 0xFF.
template <typename T>
std::uint32_t Out(int16_t id, driver::PortAccessKind kind, uint16_t selector, uint32_t offset,
                  uint32_t value) {
  auto d = FindDevice(id);
  if (!d) return KODR_INVALID_ID;
  if (d->IsUnit()) return KODR_NOT_SUPPORTED;
  BoardRequest<L> request;
  request.Set<L::Kind>(static_cast<std::uint16_t>(kind));
  request.Set<L::Selector>(selector);
  request.Set<L::Offset>(offset);
  request.Set<L::Value>(static_cast<T>(value));
  return request.Send(d->entry, driver::Code::kPortAccess);
}

}  // namespace

// The three reads share one error order: an unknown identifier is reported before a null pointer,
// and a null pointer before a unit, which has no port access.
extern "C" uint32_t CanInpB(int16_t id, uint16_t selector, uint32_t offset, uint8_t* value) {
  return In(id, driver::PortAccessKind::kInB, selector, offset, value);
}
extern "C" uint32_t CanInpW(int16_t id, uint16_t selector, uint32_t offset, uint16_t* value) {
  return In(id, driver::PortAccessKind::kInW, selector, offset, value);
}
extern "C" uint32_t CanInpD(int16_t id, uint16_t selector, uint32_t offset, uint32_t* value) {
  return In(id, driver::PortAccessKind::kInD, selector, offset, value);
}
// Nothing is read back from a write; the result is the driver's own return code.
extern "C" uint32_t CanOutB(int16_t id, uint16_t selector, uint32_t offset, uint32_t value) {
  return Out<std::uint8_t>(id, driver::PortAccessKind::kOutB, selector, offset, value);
}
extern "C" uint32_t CanOutW(int16_t id, uint16_t selector, uint32_t offset, uint32_t value) {
  return Out<std::uint16_t>(id, driver::PortAccessKind::kOutW, selector, offset, value);
}
extern "C" uint32_t CanOutD(int16_t id, uint16_t selector, uint32_t offset, uint32_t value) {
  return Out<std::uint32_t>(id, driver::PortAccessKind::kOutD, selector, offset, value);
}
