// The process's table of registered CAN devices: the records of the last registry scan,
// what each entry keeps across opens, and the devices open now, found by identifier.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "dll/device_record.h"
#include "dll/unit/unit_context.h"

namespace kodr {

class Device;

constexpr std::uint32_t kDefaultTransmitTimeout = 10000;

struct EntryState {
  // A board's transmit timeout: kept across closes, back to the default at a reset.
  std::atomic<std::uint32_t> transmitTimeout{kDefaultTransmitTimeout};
  // A unit's settings, read by its open and written by its close (library mutex held).
  unit::UnitSettings unitSettings;
};

using Records = std::vector<DeviceRecord>;

class DeviceTable {
 public:
  // The devices of the last scan, in table order; nothing past them exists.
  std::shared_ptr<const Records> records() const;
  void Replace(Records records);

  // Whether the board at `index` of `records` answered when it was first asked about
  // after the scan that made `records`; nullopt until then, and for records that are no
  // longer the table's.
  std::optional<bool> Present(const Records& records, std::size_t index) const;
  void SetPresent(const Records& records, std::size_t index, bool present);

  // The open device with this identifier; null for -1 and for identifiers nobody holds.
  std::shared_ptr<Device> Find(std::int16_t id) const;
  std::shared_ptr<Device> At(std::size_t index) const;
  // Installed by the open, removed by the close (when it is still the one installed).
  void Install(const std::shared_ptr<Device>& device);
  void Remove(const Device& device);
  std::vector<std::shared_ptr<Device>> OpenDevices() const;

  EntryState& State(std::size_t index) { return states_[index]; }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Records> records_ = std::make_shared<Records>();
  std::array<std::optional<bool>, kEntries> present_{};
  std::array<std::shared_ptr<Device>, kEntries> open_;
  std::array<EntryState, kEntries> states_;
};

DeviceTable& Table();

// Index of the first recorded device of this name (byte for byte) from index `from` on.
std::optional<std::size_t> FindByName(const Records& records, const char* name,
                                      std::size_t from = 0);

}  // namespace kodr
