// The test processes' own loopback addresses: distinct for every process id and slot,
// clear of the addresses others use, and usable for listening on this host.
#include "support/loopback.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "platform/socket.h"
#include "platform/system.h"

namespace kodr::test {
namespace {

TEST(Loopback, EveryProcessIdAndSlotHasAnAddressOfItsOwnInsideTheRange) {
  // One bit for each value of the last three bytes; the loop checks that the first is 127.
  std::vector<bool> taken(1u << 24);
  // Counted over 2 x 4194304 = 8388608 addresses and asserted once, so a fault gives one number
  // instead of millions of messages.
  std::uint32_t outside = 0, twice = 0;
  for (unsigned k = 0; k < kLoopbackSlots; ++k) {
    for (std::uint32_t id = 0; id < kLoopbackProcessIds; ++id) {
      const LoopbackAddress a = LoopbackOf(id, k);
      if (a[0] != 127 || a[1] < 64 || a[1] > 191) ++outside;
      const std::uint32_t index = std::uint32_t{a[1]} << 16 | std::uint32_t{a[2]} << 8 | a[3];
      if (taken[index]) ++twice;
      taken[index] = true;
    }
  }
  EXPECT_EQ(outside, 0u);
  EXPECT_EQ(twice, 0u);
}

// Id 4194303 has 63 above its low 16 bits, so slot 0 gives 64 + 63 = 127 and slot 1 gives 128 + 63
// = 191.
TEST(Loopback, TheEndsOfEachSlotInText) {
  const struct {
    std::uint32_t id;
    unsigned k;
    const char* text;
  } cases[] = {{1, 0, "127.64.0.1"},
               {kLoopbackProcessIds - 1, 0, "127.127.255.255"},
               {0, 1, "127.128.0.0"},
               {kLoopbackProcessIds - 1, 1, "127.191.255.255"}};
  for (const auto& c : cases) EXPECT_EQ(DottedText(LoopbackOf(c.id, c.k)), c.text) << c.id;
}

TEST(Loopback, ASlotOrProcessIdBeyondTheRangeIsRefused) {
  EXPECT_THROW(LoopbackOf(1, kLoopbackSlots), std::out_of_range);
  // Id 4194304 would give 64 + 64 = 128 in slot 0, the address of process 0 in slot 1.
  EXPECT_THROW(LoopbackOf(kLoopbackProcessIds, 0), std::out_of_range);
}

TEST(Loopback, ThisProcessListensOnBothOfItsAddresses) {
  for (unsigned k = 0; k < kLoopbackSlots; ++k) {
    const LoopbackAddress own = OwnLoopback(k);
    EXPECT_EQ(own, LoopbackOf(platform::ProcessId(), k));
    EXPECT_EQ(OwnLoopbackText(k), DottedText(own));
    // Port 0 lets the system pick a free port, which LocalEndpoint then tells.
    auto listener = platform::Socket::ListenTcp({own, 0});
    ASSERT_TRUE(listener) << OwnLoopbackText(k);
    const auto endpoint = listener->LocalEndpoint();
    ASSERT_TRUE(endpoint);
    // No Accept is needed: the kernel completes the handshake for a listening socket.
    EXPECT_TRUE(platform::Socket::ConnectTcp(*endpoint, 10000)) << OwnLoopbackText(k);
  }
}

}  // namespace
}  // namespace kodr::test
