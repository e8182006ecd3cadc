// The real library against simulated hardware of the test's own: a simulator in this
// process, its registry file in a temporary directory, KODR_REGISTRY pointing at it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "kodr.h"
#include "sim/config.h"
#include "sim/registry_writer.h"
#include "sim/simulator.h"
#include "support/temp_dir.h"

namespace kodr::test {

inline std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator{}));
}

inline std::size_t Threads() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                std::filesystem::directory_iterator{}));
}

class LibraryFixture : public ::testing::Test {
 protected:
  void StartSimulator(const std::string& configText) {
    auto parsed = sim::ParseConfig(configText, "test.conf");
    ASSERT_TRUE(std::holds_alternative<sim::Config>(parsed))
        << std::get<sim::ConfigError>(parsed).line << ": "
        << std::get<sim::ConfigError>(parsed).reason;
    const auto& config = std::get<sim::Config>(parsed);
    simulator_ = std::make_unique<sim::Simulator>(config, dir_.path().string());
    std::string error;
    ASSERT_TRUE(simulator_->Start(&error)) << error;
    const std::string registry = dir_.Path("registry.reg");
    ASSERT_TRUE(sim::WriteRegistry(config, dir_.path().string(), registry, &error)) << error;
    setenv("KODR_REGISTRY", registry.c_str(), 1);
  }

  int16_t Open(const char* name) {
    int16_t id = -1;
    EXPECT_EQ(CanInit(name, &id), KODR_SUCCESS) << name;
    return id;
  }

  TempDir dir_;
  std::unique_ptr<sim::Simulator> simulator_;
};

// Message arrays of one call.
struct Messages {
  explicit Messages(std::size_t n)
      : types(n, KODR_MSG_CAN), ids(n), lengths(n), data(n * KODR_DATA_SLOT), errors(n), ticks(n) {}
  std::vector<uint32_t> types, ids;
  std::vector<uint16_t> lengths;
  std::vector<uint8_t> data;
  std::vector<uint32_t> errors;
  std::vector<uint64_t> ticks;
  uint8_t* slot(std::size_t k) { return data.data() + k * KODR_DATA_SLOT; }
};

// Receives until `want` messages arrived or about two seconds passed.
inline Messages ReceiveAll(int16_t id, uint16_t channel, std::size_t want) {
  Messages all(0);
  for (int round = 0; round < 200 && all.ids.size() < want; ++round) {
    Messages m(KODR_MAX_RECEIVE);
    uint32_t n = KODR_MAX_RECEIVE;
    const uint32_t r = CanReceive(id, channel, &n, m.types.data(), m.ids.data(), m.lengths.data(),
                                  m.data.data(), m.errors.data(), m.ticks.data());
    EXPECT_EQ(r, KODR_SUCCESS);
    if (r != KODR_SUCCESS) break;
    for (uint32_t k = 0; k < n; ++k) {
      all.types.push_back(m.types[k]);
      all.ids.push_back(m.ids[k]);
      all.lengths.push_back(m.lengths[k]);
      all.data.insert(all.data.end(), m.slot(k), m.slot(k) + KODR_DATA_SLOT);
      all.errors.push_back(m.errors[k]);
      all.ticks.push_back(m.ticks[k]);
    }
    if (all.ids.size() < want) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return all;
}

}  // namespace kodr::test
