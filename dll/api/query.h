#pragma once

namespace kodr {

// The board name that the position query tells for the device registered as
// `deviceName`; false when the positions end or fail before it.
bool FindBoardName(const char* deviceName, char* board);

}  // namespace kodr
