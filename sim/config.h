// What the simulator plays: buses, boards and units, from a small text file or the
// embedded default.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sim/bus.h"

namespace kodr::sim {

struct BusConfig {
  std::string name;
  TimingModel timing = TimingModel::kInstant;
};

struct BoardConfig {
  std::string name;                     // DeviceName, e.g. "CAN000"
  std::int16_t deviceId = 0;            // unset: the lowest that no other device has
  std::int32_t deviceType = 1;          // any value but 3 and 20
  std::uint32_t boardId = 0;            // the BoardID the diagnosis report shows
  std::string model = "SIM-BOARD";      // DriverDesc after its first blank
  int channels = 2;                     // 1 to 4
  std::vector<std::string> channelBus;  // bus of each channel
  std::string socket;                   // endpoint path; empty: under the run directory
  std::uint16_t tcpPort = 0;            // also serve the driver on TCP; 0: UNIX socket only
  std::array<std::uint8_t, 4> tcpAddress{127, 0, 0, 1};
  std::int32_t romRevision = 1;           // device information type 0
  std::int32_t boardRevision = 1;         // device information type 1
  std::int32_t firmwareVersion = 0x0100;  // device information type 2: major << 8 | minor
};

struct UnitConfig {
  std::string name;                // DeviceName, e.g. "NET000"
  std::int16_t deviceId = 1;       // unset: the lowest that no other device has
  std::int32_t deviceType = 20;    // or 3 with model KL-480 / KL-490
  std::string model = "SIM-UNIT";  // DriverDesc after its first blank
  std::array<std::uint8_t, 4> address{127, 0, 0, 2};
  std::uint16_t port = 5000;       // address-space port (registry Port)
  std::uint16_t product = 0x84;    // product code at 0x50, registry Net_ProductType
  std::uint8_t productNumber = 1;  // identity's second byte, registry Net_ProductID
  std::int16_t unitDevice = 0;     // Net_DeviceID
  int channels = 2;
  std::vector<std::string> channelBus;
  std::string serial = "0123456789ABC";  // 13 bytes at 0x7C
  bool restricted = false;
  // How long a channel whose owner's connections have all closed stays claimed.
  std::uint32_t ownerGraceMs = 5000;
  // How long a stream request waits for a record before it is answered empty: under the
  // three seconds that the library waits for an answer, with room for a busy machine's
  // delays, so that a quiet channel costs one request every 2.5 s and never a lost one.
  std::uint32_t streamHoldMs = 2500;
};

struct Config {
  std::vector<BusConfig> buses;
  std::vector<BoardConfig> boards;
  std::vector<UnitConfig> units;
};

struct ConfigError {
  std::string file;
  int line = 0;
  std::string reason;
};

// The text form: `[bus NAME]`, `[board NAME]` and `[unit NAME]` sections of `key = value`
// lines, `#` starting a comment. Numbers are decimal or 0x hexadecimal. `bus = NAME`
// puts every channel of a device on a bus, `bus.N = NAME` channel N (counted from 0,
// as the library counts channels). A device without a bus key sits on bus "main",
// which exists without a section of its own when none defines it.
std::variant<Config, ConfigError> ParseConfig(std::string_view text, std::string_view fileName);

// Board CAN000 (2 channels, DeviceID 0) and unit NET000 (type 20, product 0x84,
// 2 channels, DeviceID 1, at 127.0.0.2), all on bus "main".
Config DefaultConfig();

}  // namespace kodr::sim
