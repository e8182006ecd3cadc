// The registry file as the library meets it: parsed (and written back, which must read
// the same), then scanned into the device table, whose devices are then listed by
// position. "@DRIVER@" in the input stands for the endpoint of a driver that answers,
// so that boards can be present.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "dll/device_table.h"
#include "dll/registry_scan.h"
#include "fuzz/fuzz_support.h"
#include "kodr.h"
#include "platform/registry_file.h"
#include "support/fake_driver.h"
#include "support/temp_dir.h"

namespace {

using kodr::fuzz::Check;

struct Setting {
  kodr::test::TempDir dir;
  std::string registry = dir.Path("registry.reg");
  std::string driverPath = dir.Path("driver.sock");
  kodr::test::FakeDriver driver{driverPath};
};

Setting& TheSetting() {
  static Setting setting;
  return setting;
}

std::string WithDriverPath(std::string_view input, const std::string& path) {
  constexpr std::string_view kToken = "@DRIVER@";
  std::string out;
  for (std::size_t at = 0;;) {
    const std::size_t found = input.find(kToken, at);
    out.append(input.substr(at, found - at));
    if (found == std::string_view::npos) return out;
    out.append(path);
    at = found + kToken.size();
  }
}

template <std::size_t N>
bool Terminated(const std::array<char, N>& text) {
  return std::memchr(text.data(), '\0', N) != nullptr;
}

void CheckTable() {
  const auto records = kodr::Table().records();
  Check(records->size() <= kodr::kEntries, "the table holds at most its entries");
  for (const kodr::DeviceRecord& e : *records) {
    Check(Terminated(e.deviceName) && Terminated(e.devicePath) && Terminated(e.modelName),
          "every text of the table is terminated");
  }
  // Positions run out before the table does: each listed name is one the table holds.
  char name[kodr::kDeviceNameSize + 1];
  char board[kodr::kModelNameSize + 1];
  for (std::int32_t position = 0; position <= static_cast<std::int32_t>(kodr::kEntries);
       ++position) {
    std::memset(name, 0x55, sizeof name);
    std::memset(board, 0x55, sizeof board);
    const std::uint32_t r = CanQueryDeviceName(position, name, board);
    if (r == KODR_NO_MORE_DEVICE) break;
    Check(name[kodr::kDeviceNameSize] == 0x55 && board[kodr::kModelNameSize] == 0x55,
          "a listed device stays within the name buffers");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("KODR_REGISTRY", TheSetting().registry.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Setting& setting = TheSetting();
  const std::string text = WithDriverPath(
      std::string_view(reinterpret_cast<const char*>(data), size), setting.driverPath);
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const kodr::platform::RegistryParseResult parsed = kodr::platform::ParseRegistryFile(bytes);
  kodr::fuzz::CheckRegistryRoundTrip(parsed.tree);

  std::ofstream(setting.registry, std::ios::binary | std::ios::trunc) << text;
  kodr::ScanRegistry();
  CheckTable();
  return 0;
}
