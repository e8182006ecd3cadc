// The process's table of registered CAN devices, the notification slot beside each
// entry, the kind test and the lookup by device identifier.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "kodr.h"
#include "platform/driver_device.h"
#include "platform/event.h"

namespace kodr {

constexpr std::size_t kEntries = 256;
constexpr std::size_t kDeviceNameSize = 100;
constexpr std::size_t kPathSize = 256;
constexpr std::size_t kModelNameSize = 256;
constexpr std::uint32_t kModelFlagListed = 0x1000000;
constexpr std::uint32_t kDefaultTransmitTimeout = 10000;
constexpr std::intptr_t kClosed = -1;
constexpr std::int16_t kNoDevice = -1;
constexpr std::size_t kSlotChannels = 4;

struct DeviceRecord {
  std::array<char, kDeviceNameSize> deviceName{};
  std::array<char, kPathSize> devicePath{};
  std::array<char, kModelNameSize> modelName{};
  std::int16_t deviceId = kNoDevice;
  std::int32_t deviceType = 0;
  std::uint32_t modelFlag = 0;
};

struct DeviceEntry : DeviceRecord {
  // Open handle: a board's driver device marker or a unit's transport handle; -1 closed.
  // Read without a lock by calls on other threads.
  std::atomic<std::intptr_t> handle{kClosed};
  std::uint32_t openCount = 0;
  std::atomic<std::uint32_t> transmitTimeout{kDefaultTransmitTimeout};
  // The board's driver device while open; shared with the notification thread so a
  // thread that outlives its device never touches a destroyed one.
  std::shared_ptr<platform::DriverDevice> driver;
};

// Stop handshake of one notification thread; owned jointly by the thread and the slot,
// so a thread given up on keeps its own flags.
struct ThreadControl {
  std::atomic<std::int32_t> stopRequest{0};
  std::atomic<std::int32_t> threadEnded{0};
};

struct NotificationSlot {
  std::shared_ptr<ThreadControl> control;  // null: no thread
  std::thread thread;
  std::shared_ptr<platform::Event> event;
  std::array<std::atomic<KodrCallback>, kSlotChannels> callbacks{};
  std::array<std::atomic<void*>, kSlotChannels> userData{};

  void ClearCallbacks();
  // Ends the thread: stop request, then up to 1000 rounds of signal and 1 ms wait.
  void StopThread();
};

enum class Kind { kBoard, kUnit, kUnsupported };

Kind KindOf(const DeviceRecord& record);

DeviceEntry& Entry(std::size_t index);
NotificationSlot& Slot(std::size_t index);

// Index of the first entry with this identifier when it is open; nullopt otherwise
// (the caller answers KODR_INVALID_ID).
std::optional<std::size_t> LookupOpen(std::int16_t id);

}  // namespace kodr
