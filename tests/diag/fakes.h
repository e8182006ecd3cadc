// Substitute providers for the report: a library whose six functions answer from a
// table of devices, a registry file of the test's own, and a machine with fixed facts.
#pragma once

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diag/report/device_api.h"
#include "diag/report/report.h"
#include "platform/registry_file.h"
#include "support/temp_dir.h"

namespace kodr::test {

struct FakeDevice {
  FakeDevice(std::string n, std::string b, std::int16_t i)
      : name(std::move(n)), board(std::move(b)), id(i) {}
  FakeDevice& Query(std::uint32_t code) { return queryResult = code, *this; }
  FakeDevice& Init(std::uint32_t code) { return initResult = code, *this; }
  FakeDevice& Info(std::optional<std::int32_t> rom, std::optional<std::int32_t> revision,
                   std::optional<std::int32_t> firmware) {
    return info = {rom, revision, firmware}, *this;
  }
  FakeDevice& Serial(std::string s) { return serial = std::move(s), *this; }

  std::string name;
  std::string board;
  std::int16_t id;
  std::uint32_t queryResult = KODR_SUCCESS;  // CanQueryDeviceName's answer for its position
  std::uint32_t initResult = KODR_SUCCESS;
  std::array<std::optional<std::int32_t>, 3> info;  // types 0 to 2; nullopt answers 10052
  std::optional<std::string> serial;                // nullopt answers 20001
};

// The devices behind the fake functions, with a log of the calls that take an identifier.
struct FakeLibrary {
  std::vector<FakeDevice> devices;
  std::uint32_t endResult = KODR_NO_MORE_DEVICE;  // answered past the last device
  std::vector<std::string> calls;

  static FakeLibrary*& Current() {
    static FakeLibrary* current = nullptr;
    return current;
  }
  FakeLibrary() { Current() = this; }
  ~FakeLibrary() { Current() = nullptr; }
  FakeLibrary(const FakeLibrary&) = delete;
  FakeLibrary& operator=(const FakeLibrary&) = delete;

  static FakeDevice* ById(std::int16_t id) {
    for (FakeDevice& d : Current()->devices) {
      if (d.id == id) return &d;
    }
    return nullptr;
  }
  static void Log(const char* call, std::int16_t id) {
    Current()->calls.push_back(std::string(call) + " " + std::to_string(id));
  }

  static diag::DeviceApi Api() {
    diag::DeviceApi api;
    api.queryDeviceName = [](std::int32_t index, char* name, char* board) -> std::uint32_t {
      auto& devices = Current()->devices;
      if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) {
        return Current()->endResult;
      }
      const FakeDevice& d = devices[static_cast<std::size_t>(index)];
      std::strncpy(name, d.name.c_str(), 99);
      std::strncpy(board, d.board.c_str(), 255);
      return d.queryResult;
    };
    api.init = [](const char* name, std::int16_t* id) -> std::uint32_t {
      Current()->calls.push_back(std::string("init ") + name);
      for (const FakeDevice& d : Current()->devices) {
        if (d.name != name) continue;
        // A device that answers 7 has been opened; every other failure leaves it closed.
        if (d.initResult == KODR_SUCCESS || d.initResult == KODR_RESUMED_FROM_STANDBY) *id = d.id;
        return d.initResult;
      }
      return KODR_UNKNOWN_DEVICE_NAME;
    };
    api.resetDevice = [](std::int16_t id) -> std::uint32_t {
      Log("reset", id);
      return ById(id) != nullptr ? KODR_SUCCESS : KODR_INVALID_ID;
    };
    api.exit = [](std::int16_t id) -> std::uint32_t {
      Log("exit", id);
      return ById(id) != nullptr ? KODR_SUCCESS : KODR_INVALID_ID;
    };
    api.getCurrentDeviceInfo = [](std::int16_t id, std::uint16_t type, std::int32_t* v1,
                                  std::int32_t* v2, std::int32_t* v3) -> std::uint32_t {
      const FakeDevice* d = ById(id);
      if (d == nullptr) return KODR_INVALID_ID;
      if (v1 == nullptr || v2 != nullptr || v3 != nullptr) return KODR_INVALID_BUFFER;
      if (type > 2 || !d->info[type]) return KODR_INFO_TYPE_INVALID;
      *v1 = *d->info[type];
      return KODR_SUCCESS;
    };
    api.getCurrentDeviceStrings = [](std::int16_t id, std::uint16_t type, char* s1, char* s2,
                                     char* s3) -> std::uint32_t {
      const FakeDevice* d = ById(id);
      if (d == nullptr) return KODR_INVALID_ID;
      if (type != 0 || s2 != nullptr || s3 != nullptr) return KODR_INFO_TYPE_INVALID;
      if (!d->serial) return KODR_NOT_SUPPORTED;
      // Exactly the serial's bytes, no terminating zero, as the library copies them.
      std::memcpy(s1, d->serial->data(), d->serial->size());
      return KODR_SUCCESS;
    };
    return api;
  }
};

// A board with board ID, a unit with its serial number, a device held by another process
// and one that has to be reset after standby.
inline std::vector<FakeDevice> TypicalDevices() {
  return {
      FakeDevice("CAN000", "PCIE-CAN4", 3).Info(5, 2, 0x0105),
      FakeDevice("CAN001", "", 4).Query(KODR_IN_USE_BY_OTHER_PROCESS),
      FakeDevice("NET000", "NET-CAN2", 7).Info(std::nullopt, 3, 0x0210).Serial("KL480-0012345"),
      FakeDevice("CAN002", "PCI-CAN1", 9).Init(KODR_RESUMED_FROM_STANDBY).Info(1, 1, 261),
  };
}

// The registry while it lives: a file of the test's own that KODR_REGISTRY names.
class RegistryFile {
 public:
  RegistryFile() { ::setenv("KODR_REGISTRY", path_.c_str(), 1); }
  ~RegistryFile() { ::unsetenv("KODR_REGISTRY"); }
  RegistryFile(const RegistryFile&) = delete;
  RegistryFile& operator=(const RegistryFile&) = delete;

  platform::RegistryTree& tree() { return tree_; }
  // Writes the tree and opens one of its keys.
  std::optional<platform::RegistryKey> Open(std::string_view path) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << platform::WriteRegistryFile(tree_);
    return platform::RegistryKey::OpenLocalMachine(path);
  }

 private:
  TempDir dir_;
  std::string path_ = dir_.Path("registry.reg");
  platform::RegistryTree tree_;
};

// A machine with fixed facts; each test changes what it needs.
class FixedFacts : public diag::ReportFacts {
 public:
  std::string os = "Debian GNU/Linux 12 (bookworm) x86_64 (Linux 6.1.0-18-amd64)";
  // processor -> its three values (name, identifier, vendor)
  std::map<int, std::array<std::string, 3>> processors{
      {0,
       {"  Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz", "x86_64 Family 6 Model 79 Stepping 1",
        "GenuineIntel"}},
      {1,
       {"Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz", "x86_64 Family 6 Model 79 Stepping 1",
        "GenuineIntel"}},
  };
  std::optional<std::uint64_t> memory = std::uint64_t{16} << 30;
  std::optional<platform::LocalTime> now = platform::LocalTime{2024, 3, 9, 14, 5, 7};
  std::string program = "/opt/kodr/bin/busprobe";
  struct File {
    std::optional<std::string> version;  // nullopt: no version block
    platform::LocalTime time;
  };
  // path -> file; a path not listed does not exist
  std::map<std::string, File> files{
      {"/opt/kodr/bin/busprobe", {"1.6.0.0", {2024, 3, 1, 9, 30, 15}}},
      {"/opt/kodr/lib/libkodr.so", {"1.6.0.0", {2024, 3, 1, 9, 30, 12}}},
      {"/opt/kodr/lib/drivers/kodr.sys", {"1.6.0.0", {2024, 2, 28, 23, 59, 58}}},
  };
  std::vector<std::string> examined{"/opt/kodr/bin/busprobe", "/opt/kodr/lib/libkodr.so",
                                    "/opt/kodr/lib/drivers/kodr.sys"};
  // device name -> board ID: a board with a board ID and one with a module ID, as the
  // typical devices have them
  std::map<std::string, std::string, std::less<>> boardIds{{"CAN000", "1A2B"}, {"CAN002", "M-77"}};

  std::string OperatingSystemName() override { return os; }
  std::string ProcessorValue(int processor, diag::ProcessorField field) override {
    const auto it = processors.find(processor);
    return it == processors.end() ? "" : it->second[static_cast<std::size_t>(field)];
  }
  std::optional<std::uint64_t> PhysicalMemoryBytes() override { return memory; }
  std::optional<platform::LocalTime> LocalNow() override { return now; }
  std::string ProgramPath() override { return program; }
  std::vector<std::string> ExaminedFiles() override { return examined; }
  bool FileExists(const std::string& path) override { return files.contains(path); }
  std::optional<std::string> FileVersion(const std::string& path) override {
    const auto it = files.find(path);
    return it == files.end() ? std::nullopt : it->second.version;
  }
  std::optional<platform::LocalTime> FileTime(const std::string& path) override {
    const auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second.time;
  }
  std::string BoardId(std::string_view deviceName) override {
    const auto it = boardIds.find(deviceName);
    return it == boardIds.end() ? "" : it->second;
  }
};

// Collects the lines; ends the program after `endAfter` checkpoints when set.
class CollectingSink : public diag::ReportSink {
 public:
  std::vector<std::string> lines;
  std::optional<int> endAfter;
  int checkpoints = 0;
  void WriteLine(const std::string& line) override { lines.push_back(line); }
  bool ProgramEnding() override { return endAfter && ++checkpoints > *endAfter; }
};

}  // namespace kodr::test
