/*
 * Holds the scan's records, the presence answers and the open devices under one mutex. Readers
 * receive shared pointers, so a record set or device they hold outlives its replacement or removal
 * here. Presence answers belong to one record set and are discarded with it. FindByName takes no
 * lock and works on the set its caller holds.
 */
#include "dll/device_table.h"

#include <cstring>

#include "dll/device.h"

namespace kodr {

std::shared_ptr<const Records> DeviceTable::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

void DeviceTable::Replace(Records records) {
  auto next = std::make_shared<const Records>(std::move(records));
  // The swap and the clearing share one lock, so no reader pairs new records with old answers.
  std::lock_guard lock(mutex_);
  records_ = std::move(next);
  present_.fill(std::nullopt);
}

std::optional<bool> DeviceTable::Present(const Records& records, std::size_t index) const {
  std::lock_guard lock(mutex_);
  // Compares addresses, not contents: a caller still holding an earlier set gets no answer even if
  // its records are equal.
  if (&records != records_.get() || index >= kEntries) return std::nullopt;
  return present_[index];
}

void DeviceTable::SetPresent(const Records& records, std::size_t index, bool present) {
  std::lock_guard lock(mutex_);
  if (&records == records_.get() && index < kEntries) present_[index] = present;
}

std::shared_ptr<Device> DeviceTable::Find(std::int16_t id) const {
  if (id == kNoDevice) return nullptr;
  std::lock_guard lock(mutex_);
  for (const auto& device : open_) {
    if (device && device->id() == id) return device;
  }
  return nullptr;
}

std::shared_ptr<Device> DeviceTable::At(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return index < kEntries ? open_[index] : nullptr;
}

void DeviceTable::Install(const std::shared_ptr<Device>& device) {
  std::lock_guard lock(mutex_);
  open_[device->index()] = device;
}

void DeviceTable::Remove(const Device& device) {
  std::lock_guard lock(mutex_);
  // A close that finishes after another device took the same index must not remove that newer one.
  if (open_[device.index()].get() == &device) open_[device.index()].reset();
}

std::vector<std::shared_ptr<Device>> DeviceTable::OpenDevices() const {
  std::lock_guard lock(mutex_);
  // A copy, so that the caller can loop over it and close devices although Remove takes this mutex
  // again.
  std::vector<std::shared_ptr<Device>> open;
  for (const auto& device : open_) {
    if (device) open.push_back(device);
  }
  return open;
}

DeviceTable& Table() {
  static DeviceTable table;
  return table;
}

std::optional<std::size_t> FindByName(const Records& records, const char* name, std::size_t from) {
  if (std::strlen(name) >= kDeviceNameSize) return std::nullopt;
  for (std::size_t i = from; i < records.size(); ++i) {
    if (std::strcmp(records[i].deviceName.data(), name) == 0) return i;
  }
  return std::nullopt;
}

}  // namespace kodr
