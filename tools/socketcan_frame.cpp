/*
 * Rewrites one frame into SocketCAN's layout. A frame with an error code leaves early as an error
 * frame; any other gets its flags merged into the identifier word and its data copied.
 */
#include "tools/socketcan_frame.h"

#include <algorithm>

#include "kodr.h"

namespace kodr::tools {

namespace {
constexpr std::uint8_t kErrorDataLength = 8;
}

SocketCanFrame ToSocketCan(const Frame& frame) {
  SocketCanFrame out;
  if (frame.error != 0) {
    out.length = kErrorDataLength;
    if (frame.error == KODR_RECEIVE_OVERFLOW) {
      out.id = kSocketCanError | kSocketCanErrorController;
      out.data[1] = kSocketCanReceiveOverflow;
    } else {
      out.id = kSocketCanError | frame.id;
      std::copy_n(frame.data.begin(), 4, out.data.begin());
    }
    return out;
  }
  out.id = frame.id | (frame.Extended() ? kSocketCanExtended : 0) |
           (frame.Remote() ? kSocketCanRemote : 0);
  out.fd = frame.Fd();
  if (out.fd) {
    out.fdFlags = static_cast<std::uint8_t>(
        kSocketCanFdFrame | (frame.BitRateSwitch() ? kSocketCanFdBitRateSwitch : 0));
  }
  // Clamped by frame kind, so a length of 12 without CAN FD becomes 8, and the copy below stays
  // within it.
  out.length = static_cast<std::uint8_t>(std::min<std::size_t>(frame.length, out.fd ? 64 : 8));
  // A remote frame keeps its length, but its data stays zero.
  if (!frame.Remote()) std::copy_n(frame.data.begin(), out.length, out.data.begin());
  return out;
}

}  // namespace kodr::tools
