// What the simulated unit's tests share: a unit on its own loopback address, the build's
// librnx.so bound by name, raw connections to the unit's ports and requests built byte
// by byte.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/library.h"
#include "platform/socket.h"
#include "protocol/unit_map.h"
#include "sim/bus.h"
#include "sim/unit/sim_unit.h"
#include "support/loopback.h"

namespace kodr::sim::test {

using Bytes = std::vector<std::uint8_t>;
using Address = kodr::test::LoopbackAddress;
using kodr::test::OwnLoopback;

// Little-endian words, as the unit's layouts carry them.
inline void AppendLe(Bytes& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
inline Bytes Le32s(std::initializer_list<std::uint32_t> words) {
  Bytes out;
  for (const std::uint32_t w : words) AppendLe(out, w, 4);
  return out;
}
inline void AppendBe32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}
inline std::uint32_t ReadLe32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b.at(at)} | std::uint32_t{b.at(at + 1)} << 8 |
         std::uint32_t{b.at(at + 2)} << 16 | std::uint32_t{b.at(at + 3)} << 24;
}

// The four transport functions the library calls, from the build's librnx.so.
struct Rnx {
  using OpenFn = std::uint16_t (*)(const void*, std::uint16_t, std::uint8_t*);
  using ReadFn = std::uint16_t (*)(std::uint16_t, std::uint32_t, std::uint32_t, void*);
  using WriteFn = std::uint16_t (*)(std::uint16_t, std::uint32_t, std::uint32_t, const void*);
  using CloseFn = std::uint16_t (*)(std::uint16_t);

  // Asserts that the library and its four functions are there.
  void Load() {
    library = platform::DynamicLibrary::Open(KODR_RNX_PATH);
    ASSERT_TRUE(library.has_value()) << KODR_RNX_PATH;
    open = reinterpret_cast<OpenFn>(library->Symbol("RNX_Open"));
    read = reinterpret_cast<ReadFn>(library->Symbol("RNX_Read"));
    write = reinterpret_cast<WriteFn>(library->Symbol("RNX_Write"));
    close = reinterpret_cast<CloseFn>(library->Symbol("RNX_Close"));
    ASSERT_TRUE(open && read && write && close);
  }
  std::uint16_t Open(const Address& address, std::uint16_t port) const {
    std::uint8_t reserved = 0;
    return open(address.data(), port, &reserved);
  }

  std::optional<platform::DynamicLibrary> library;
  OpenFn open = nullptr;
  ReadFn read = nullptr;
  WriteFn write = nullptr;
  CloseFn close = nullptr;
};

struct CommandAnswer {
  std::uint32_t command = 0, parameter = 0, value = 0, status = 0;
};

// A unit whose channels sit on the given buses, with librnx.so open to its address
// space, on the test process's own loopback address.
inline constexpr std::uint16_t kSpacePort = 5000;

class UnitTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (handle != 0) rnx.close(handle);
    if (unit) unit->Stop();
  }

  UnitConfig MakeConfig(int channels) {
    UnitConfig config;
    config.name = "NETTEST";
    config.address = OwnLoopback();
    config.port = kSpacePort;
    config.channels = channels;
    config.productNumber = 7;
    config.unitDevice = 3;
    config.serial = "SN-0000000042";
    return config;
  }

  // Starts the unit and opens the transport to it; asserts both.
  void StartUnit(const UnitConfig& config, std::vector<Bus*> buses) {
    ASSERT_NO_FATAL_FAILURE(rnx.Load());
    unit = std::make_unique<SimUnit>(config, std::move(buses));
    std::string error;
    ASSERT_TRUE(unit->Start(&error)) << error;
    address = config.address;
    handle = rnx.Open(address, config.port);
    ASSERT_NE(handle, 0);
  }
  void StartUnit(int channels = 2) {
    StartUnit(MakeConfig(channels), std::vector<Bus*>(static_cast<std::size_t>(channels), &bus));
  }

  // One command block written and read back, as the library exchanges it.
  CommandAnswer Command(std::uint16_t channel, std::uint32_t command, std::uint32_t parameter = 0,
                        std::uint32_t value = 0) {
    const Bytes block = Le32s({command, parameter, value, 0});
    const std::uint32_t at = protocol::unit::CommandAddress(channel);
    EXPECT_EQ(rnx.write(handle, at, 16, block.data()), 0);
    Bytes back(16, 0);
    EXPECT_EQ(rnx.read(handle, at, 16, back.data()), 0);
    return {ReadLe32(back, 0), ReadLe32(back, 4), ReadLe32(back, 8), ReadLe32(back, 12)};
  }

  Bytes ReadSpace(std::uint32_t at, std::uint32_t length, std::uint16_t expected = 0) {
    Bytes out(length, 0);
    EXPECT_EQ(rnx.read(handle, at, length, out.data()), expected) << std::hex << at;
    return out;
  }

  // Declared before the unit, so that they outlive it.
  Bus bus{"unit-test", TimingModel::kInstant};
  Bus otherBus{"unit-test-other", TimingModel::kInstant};
  Rnx rnx;
  std::unique_ptr<SimUnit> unit;
  Address address{};
  std::uint16_t handle = 0;
};

// A raw TCP connection to one of the unit's ports.
inline platform::Socket ConnectTo(const Address& address, std::uint16_t port) {
  auto socket = platform::Socket::ConnectTcp({address, port}, 1000);
  EXPECT_TRUE(socket.has_value()) << "port " << port;
  return socket ? std::move(*socket) : platform::Socket();
}

// Exactly n bytes, or fewer when they do not come within the 3 seconds per piece that the
// library waits for an answer (a quiet channel's stream answer comes within that too).
inline Bytes ReceiveBytes(platform::Socket& socket, std::size_t n) {
  Bytes out(n, 0);
  std::size_t got = 0;
  while (got < n && socket.WaitReadable(3000) == platform::Readiness::kReady) {
    const long r = socket.Receive(std::span(out).subspan(got));
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

// True when nothing arrives within ms (a bounded look for an answer that must not come).
inline bool Quiet(platform::Socket& socket, int ms) {
  return socket.WaitReadable(ms) == platform::Readiness::kTimeout;
}

}  // namespace kodr::sim::test
