// The receive list: its columns, scaled to the screen, and one row per received message.
#pragma once

#include <array>
#include <cstdint>

#include "Sample/logic/view.h"
#include "kodr.h"

namespace kodr::sample {

// The arrays of one CanReceive call.
struct ReceiveBatch {
  static constexpr std::uint32_t kCapacity = 100;
  std::uint32_t count = kCapacity;
  std::array<std::uint32_t, kCapacity> types{};
  std::array<std::uint32_t, kCapacity> ids{};
  std::array<std::uint16_t, kCapacity> lengths{};
  std::array<std::uint8_t, std::size_t{kCapacity} * KODR_DATA_SLOT> data{};
  std::array<std::uint32_t, kCapacity> errors{};
  std::array<std::uint64_t, kCapacity> ticks{};
};

// A column's width in pixels at `dpi`: its width at 96 dpi times the scale, the scale
// rounded down to a tenth.
int ColumnWidth(int baseWidth, int dpi);

// Full-row selection and the seven columns, until the first column the list refuses.
// A column is as wide as the screen's resolution scales it, or as its header and its
// widest cell need, whichever is wider.
void SetUpReceiveList(DialogView& view);

// Message k of the batch as row `row` numbered `number`, column by column.
void OutputRow(DialogView& view, int row, int number, const ReceiveBatch& batch, std::uint32_t k);

}  // namespace kodr::sample
