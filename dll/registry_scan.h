#pragma once

#include <cstddef>

#include "dll/device_table.h"

namespace kodr {

// Fills the device table from the device class key; false when the key cannot be
// opened (the table is then left as it was). Reads the registry only: whether a board
// is present is asked of its driver later, by Listed or by its open. Called with the
// library mutex held.
bool ScanRegistry();

// Whether the device at `index` of `records` is in the table as callers see it: a unit
// always, any other device when its driver device opens. A board is asked once per
// scan, by the first call that needs to know, and never with the library mutex held.
bool Listed(const Records& records, std::size_t index);

// False when no call could name the device at `index`: its identifier is -1 or a device
// listed before it holds the same one.
bool Addressable(const Records& records, std::size_t index);

}  // namespace kodr
