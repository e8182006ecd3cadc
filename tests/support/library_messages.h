// Message arrays for the exported transmit and receive functions, and receiving until
// enough has arrived.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "kodr.h"
#include "support/eventually.h"

namespace kodr::test {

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

// Receives until `want` messages arrived, a receive fails or `patience` ran out.
inline Messages ReceiveAll(int16_t id, uint16_t channel, std::size_t want,
                           std::chrono::milliseconds patience = std::chrono::seconds(60)) {
  Messages all(0);
  Eventually(
      [&] {
        Messages m(KODR_MAX_RECEIVE);
        uint32_t n = KODR_MAX_RECEIVE;
        const uint32_t r =
            CanReceive(id, channel, &n, m.types.data(), m.ids.data(), m.lengths.data(),
                       m.data.data(), m.errors.data(), m.ticks.data());
        EXPECT_EQ(r, KODR_SUCCESS);
        if (r != KODR_SUCCESS) return true;
        for (uint32_t k = 0; k < n; ++k) {
          all.types.push_back(m.types[k]);
          all.ids.push_back(m.ids[k]);
          all.lengths.push_back(m.lengths[k]);
          all.data.insert(all.data.end(), m.slot(k), m.slot(k) + KODR_DATA_SLOT);
          all.errors.push_back(m.errors[k]);
          all.ticks.push_back(m.ticks[k]);
        }
        return all.ids.size() >= want;
      },
      patience);
  return all;
}

}  // namespace kodr::test
