#pragma once

namespace kodr {

// Fills the device table from the device class key; false when the key cannot be
// opened (the table is then left as it was). Called with the library mutex held.
bool ScanRegistry();

}  // namespace kodr
