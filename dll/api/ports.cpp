// Register port access: CanInpB, CanInpW, CanInpD, CanOutB, CanOutW, CanOutD. One
// request shape for three widths and two directions.
#include "dll/export_guard.h"
#include "kodr.h"

using namespace kodr;

namespace {

// T is deduced from the caller's pointer while width is passed separately, so each wrapper has to
// name the pair that belongs together.
template <typename T>
std::uint32_t In(int16_t id, PortWidth width, uint16_t selector, uint32_t offset, T* value) {
  return OnDevice(id, [&](Device& d) -> std::uint32_t {
    if (value == nullptr) return KODR_INVALID_BUFFER;
    // The device delivers every width through the same 32-bit variable, which also keeps a failed
    // read away from the caller's memory.
    std::uint32_t read = 0;
    const std::uint32_t r = d.PortIn(width, selector, offset, read);
    // The cast keeps the low bits that fit T: a read of 0x1234 stores 0x34 through a uint8_t
    // pointer and 0x1234 through a uint16_t pointer.
    if (r == KODR_SUCCESS) *value = static_cast<T>(read);
    return r;
  });
}

// The value stays 32 bits wide for every width and is not narrowed here.
std::uint32_t Out(int16_t id, PortWidth width, uint16_t selector, uint32_t offset, uint32_t value) {
  return OnDevice(id, [&](Device& d) { return d.PortOut(width, selector, offset, value); });
}

}  // namespace

extern "C" uint32_t CanInpB(int16_t id, uint16_t selector, uint32_t offset,
                            uint8_t* value) noexcept {
  return In(id, PortWidth::kByte, selector, offset, value);
}
extern "C" uint32_t CanInpW(int16_t id, uint16_t selector, uint32_t offset,
                            uint16_t* value) noexcept {
  return In(id, PortWidth::kWord, selector, offset, value);
}
extern "C" uint32_t CanInpD(int16_t id, uint16_t selector, uint32_t offset,
                            uint32_t* value) noexcept {
  return In(id, PortWidth::kDouble, selector, offset, value);
}
// Bits above the low byte are passed on: 0x1FF reaches PortOut as 0x1FF, with kByte stating the
// width.
extern "C" uint32_t CanOutB(int16_t id, uint16_t selector, uint32_t offset,
                            uint32_t value) noexcept {
  return Out(id, PortWidth::kByte, selector, offset, value);
}
extern "C" uint32_t CanOutW(int16_t id, uint16_t selector, uint32_t offset,
                            uint32_t value) noexcept {
  return Out(id, PortWidth::kWord, selector, offset, value);
}
extern "C" uint32_t CanOutD(int16_t id, uint16_t selector, uint32_t offset,
                            uint32_t value) noexcept {
  return Out(id, PortWidth::kDouble, selector, offset, value);
}
