/*
 * Lays out the receive list and turns received messages into its rows. SetUpReceiveList must run
 * before OutputRow, whose cell numbers follow the order of ReceiveColumns. Both work only through
 * the view, which supplies the resolution and the text widths.
 */
#include "Sample/logic/receive_display.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "Sample/logic/dialog_template.h"

namespace kodr::sample {

namespace {

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%" PRIX32, value);
  return text;
}

// The data bytes as two upper-case hexadecimal digits each, separated by ", ".
std::string DataText(const std::uint8_t* data, std::uint16_t length) {
  std::string text;
  for (std::uint16_t i = 0; i < length; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02" PRIX8, data[i]);
    if (i > 0) text += ", ";
    text += byte;
  }
  return text;
}

// The hexadecimal digit that the list's font draws widest.
char WidestHexDigit(DialogView& view) {
  char widest = '0';
  int widestWidth = 0;
  for (const char digit : std::string_view("0123456789ABCDEF")) {
    // Eight copies make small differences between digits show in whole pixels; on a tie the
    // earlier digit stays.
    const int width = view.FittingWidth(std::string(8, digit));
    if (width > widestWidth) {
      widest = digit;
      widestWidth = width;
    }
  }
  return widest;
}

}  // namespace

// At 120 dpi the scale 1.25 drops to 1.2, so a base width of 100 gives 120 pixels, not 125.
int ColumnWidth(int baseWidth, int dpi) {
  const float scale = std::floor(10.0f * static_cast<float>(dpi) / 96.0f) / 10.0f;
  return static_cast<int>(static_cast<float>(baseWidth) * scale);
}

void SetUpReceiveList(DialogView& view) {
  view.EnableFullRowSelect();
  const int dpi = view.HorizontalDpi();
  const char digit = WidestHexDigit(view);
  int column = 0;
  for (const ListColumn& c : ReceiveColumns()) {
    int width = std::max(ColumnWidth(c.baseWidth, dpi), view.FittingWidth(c.header));
    if (c.widest != nullptr) {
      std::string widest(c.widest);
      // Only the capital 'X' is replaced; a lower-case 'x', as in a "0x" prefix, stays.
      std::replace(widest.begin(), widest.end(), 'X', digit);
      width = std::max(width, view.FittingWidth(widest));
    }
    if (!view.InsertColumn(column, c.header, width)) return;
    ++column;
  }
}

void OutputRow(DialogView& view, int row, int number, const ReceiveBatch& batch, std::uint32_t k) {
  // A length beyond the slot would read past it; the library never delivers one.
  const auto length = std::min<std::uint16_t>(batch.lengths[k], KODR_DATA_SLOT);
  // The row has to exist before its other cells can be set.
  view.InsertRow(row, std::to_string(number));
  view.SetCell(row, 1, std::to_string(batch.ticks[k]));
  view.SetCell(row, 2, Hex(batch.types[k]));
  view.SetCell(row, 3, Hex(batch.ids[k]));
  // Shows the length as reported, even where the data text is cut to the slot.
  view.SetCell(row, 4, std::to_string(batch.lengths[k]));
  // Each message owns a fixed slot, whatever its length, so message k starts at k *
  // KODR_DATA_SLOT.
  view.SetCell(row, 5, DataText(&batch.data[std::size_t{k} * KODR_DATA_SLOT], length));
  view.SetCell(row, 6, Hex(batch.errors[k]));
}

}  // namespace kodr::sample
