// The build's librnx.so: its handle table, its guards against a unit that is silent,
// gone or out of protocol, and its thread safety.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/system.h"
#include "protocol/rnx_frame.h"
#include "protocol/unit_map.h"
#include "sim/unit_rig.h"

namespace kodr::sim::test {
namespace {

namespace um = protocol::unit;
namespace rnx = protocol::rnx;

using RnxTest = UnitTest;

// No unit is started here, so the refusals below come from the library alone. Most names are just
// looked up, and only the three in the second loop are called.
TEST_F(RnxTest, ExportsEveryBoundFunctionAndRefusesTheUnused) {
  ASSERT_NO_FATAL_FAILURE(rnx.Load());
  for (const char* name :
       {"RNX_Find", "RNX_Open", "RNX_Read", "RNX_Write", "RNX_ReadWrite", "RNX_Reset", "RNX_Close",
        "RNX_Set_Opt", "RNX_NotifySetting", "RNX_IpChenge", "RNX_Control", "RNX_StopNotify",
        "RNX_Multi_Open", "RNX_Multi_Read", "RNX_Multi_Write", "RNX_Multi_Reset", "RNX_Multi_Close",
        "RNX_Multi_Set_Opt"}) {
    EXPECT_NE(rnx.library->Symbol(name), nullptr) << name;
  }
  using OneHandle = std::uint16_t (*)(std::uint16_t);
  // The cast tells the compiler that each of these takes one 16-bit handle. Nothing checks that
  // against the library, so a changed signature has to be changed here by hand.
  for (const char* name : {"RNX_Reset", "RNX_Multi_Reset", "RNX_Multi_Close"}) {
    EXPECT_EQ(reinterpret_cast<OneHandle>(rnx.library->Symbol(name))(1), 4) << name;
  }
}

// The fixture's own handle stays open throughout, so the argument checks at the end fail for their
// arguments and not for the handle.
TEST_F(RnxTest, HandlesThatAreNotOpenGiveTheHandleError) {
  ASSERT_NO_FATAL_FAILURE(StartUnit());
  std::uint8_t byte = 0;
  for (const std::uint16_t bad : {std::uint16_t{0}, std::uint16_t{129}, std::uint16_t{0xFFFF}}) {
    // Inside a test `rnx.` is the fixture's member while `rnx::` is the namespace alias. Both work
    // because a name before `::` is looked up among namespaces and types only.
    EXPECT_EQ(rnx.read(bad, um::kProductCodeAddress, 1, &byte), rnx::kHandle) << bad;
    EXPECT_EQ(rnx.write(bad, um::kProductCodeAddress, 1, &byte), rnx::kHandle) << bad;
    EXPECT_EQ(rnx.close(bad), rnx::kHandle) << bad;
  }
  const std::uint16_t second = rnx.Open(address, kSpacePort);
  ASSERT_NE(second, 0);
  EXPECT_NE(second, handle);
  EXPECT_EQ(rnx.close(second), 0);
  // No open runs between the close and these two calls, so the number cannot have passed to a new
  // connection.
  EXPECT_EQ(rnx.read(second, um::kProductCodeAddress, 1, &byte), rnx::kHandle);
  EXPECT_EQ(rnx.close(second), rnx::kHandle);
  // Arguments are checked before anything is sent.
  EXPECT_EQ(rnx.read(handle, um::kProductCodeAddress, 1, nullptr), rnx::kParameter);
  EXPECT_EQ(rnx.read(handle, um::kProductCodeAddress, 0, &byte), rnx::kLength);
  // The buffer holds one byte while the length is one past the limit, so the library has to refuse
  // before it reads any data.
  EXPECT_EQ(rnx.write(handle, um::OwnerAddress(0), rnx::kMaxTransfer + 1, &byte), rnx::kLength);
}

TEST_F(RnxTest, OpenFailsWhereNoUnitListens) {
  ASSERT_NO_FATAL_FAILURE(rnx.Load());
  EXPECT_EQ(rnx.Open(OwnLoopback(), kSpacePort), 0);
  // Called through the raw pointer because Rnx::Open cannot pass a null address.
  EXPECT_EQ(rnx.open(nullptr, kSpacePort, nullptr), 0);
}

// The same handle is used before, during and after the silence. A timeout must therefore leave it
// usable without another open.
TEST_F(RnxTest, SilentUnitTimesOutAndIsReachedAgainAfterwards) {
  ASSERT_NO_FATAL_FAILURE(StartUnit());
  unit->SetSilent(true);
  std::uint8_t code[2] = {};
  EXPECT_EQ(rnx.read(handle, um::kProductCodeAddress, 2, code), rnx::kTimeout);
  EXPECT_EQ(rnx.write(handle, um::OwnerAddress(0), 2, code), rnx::kTimeout);
  unit->SetSilent(false);
  // A late answer to the timed-out request must not be taken for the next one.
  EXPECT_EQ(ReadSpace(um::kProductCodeAddress, 2), (Bytes{0x84, 0x00}));
}

TEST_F(RnxTest, StoppedUnitBreaksTheConnection) {
  ASSERT_NO_FATAL_FAILURE(StartUnit());
  unit->Stop();
  std::uint8_t code[2] = {};
  EXPECT_EQ(rnx.read(handle, um::kProductCodeAddress, 2, code), rnx::kClose);
  EXPECT_EQ(rnx.read(handle, um::kProductCodeAddress, 2, code), rnx::kClose) << "still gone";
  std::string error;
  // The same SimUnit object starts again with its old configuration, and the read below goes
  // through the old handle. The library has to connect anew by itself.
  ASSERT_TRUE(unit->Start(&error)) << error;
  EXPECT_EQ(ReadSpace(um::kProductCodeAddress, 2), (Bytes{0x84, 0x00}));
}

TEST_F(RnxTest, OneExchangeAtATimePerHandle) {
  ASSERT_NO_FATAL_FAILURE(StartUnit());
  // The threads count failures and the test checks once after the join, so 400 reads give at most
  // one failure message.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        // Reads of different lengths: an answer taken by the wrong thread shows.
        const std::uint32_t length = 2 + static_cast<std::uint32_t>(t);
        // Filled with 0xFF so that a read that reports success without writing the buffer fails
        // the check for 0x84.
        Bytes out(length, 0xFF);
        if (rnx.read(handle, um::kProductCodeAddress, length, out.data()) != 0 || out[0] != 0x84) {
          ++wrong;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

// A peer that answers every request with the given bytes and then closes; with dripMs
// one byte at a time, that long apart.
class FakeUnit {
 public:
  // The listener is opened here and not in the thread, so a test can connect as soon as the
  // constructor returns. If listening fails, no thread is started.
  FakeUnit(const Address& address, Bytes answer, std::uint32_t dripMs = 0) {
    auto listener = platform::Socket::ListenTcp({address, kSpacePort});
    EXPECT_TRUE(listener.has_value());
    if (!listener) return;
    listener_ = std::move(*listener);
    thread_ = std::thread([this, dripMs, answer = std::move(answer)] {
      while (auto peer = listener_.Accept()) {
        // One request head is read per connection, without any data after it, which suits the
        // reads these tests send.
        std::array<std::uint8_t, rnx::kRequestHeaderSize> head{};
        if (peer->ReceiveAll(head, 2000)) Send(*peer, answer, dripMs);
        peer->Shutdown();
      }
    });
  }
  // The shutdown ends the Accept loop, and the join must follow because the thread still uses
  // listener_ and a joinable std::thread may not be destroyed.
  ~FakeUnit() {
    listener_.Shutdown();
    if (thread_.joinable()) thread_.join();
  }

 private:
  static void Send(platform::Socket& peer, const Bytes& answer, std::uint32_t dripMs) {
    if (dripMs == 0) {
      peer.SendAll(answer);
      return;
    }
    for (const std::uint8_t byte : answer) {
      platform::SleepMs(dripMs);
      if (!peer.SendAll(std::span(&byte, 1))) return;
    }
  }

  platform::Socket listener_;
  std::thread thread_;
};

// Twelve bytes: magic at 0, result at 4, two zero bytes at 6, length at 8. The length is not tied
// to the data a caller appends, which lets the cases below make the two disagree.
Bytes AnswerHead(std::uint32_t magic, std::uint16_t result, std::uint32_t length) {
  Bytes out;
  AppendLe(out, magic, 4);
  AppendLe(out, result, 2);
  AppendLe(out, 0, 2);
  AppendLe(out, length, 4);
  return out;
}

TEST_F(RnxTest, AnswersOutOfProtocolAreRefused) {
  ASSERT_NO_FATAL_FAILURE(rnx.Load());
  struct Case {
    const char* what;
    Bytes answer;
  };
  // This answer is consistent in itself, 8 bytes announced and 8 sent, but the read asks for 2 and
  // its buffer has room for no more.
  Bytes longer = AnswerHead(rnx::kAnswerMagic, 0, 8);
  longer.resize(longer.size() + 8, 0x84);
  Bytes refusalWithData = AnswerHead(rnx::kAnswerMagic, 2, 2);
  refusalWithData.resize(refusalWithData.size() + 2, 0);
  const Case cases[] = {
      {"wrong magic",
       [] {
         Bytes b = AnswerHead(0x12345678, 0, 2);
         b.resize(b.size() + 2, 0x84);
         return b;
       }()},
      {"more data than asked for", longer},
      {"refusal with data", refusalWithData},
      {"announced length above the limit", AnswerHead(rnx::kAnswerMagic, 0, 0xFFFFFFFF)},
      {"head cut short", Bytes{0x52, 0x4E, 0x58}},
      {"data cut short",
       [] {
         Bytes b = AnswerHead(rnx::kAnswerMagic, 0, 2);
         b.push_back(0x84);
         return b;
       }()},
  };
  const Address at = OwnLoopback();
  for (const Case& c : cases) {
    // The peer lives for one pass of the loop, so its port is free again before the next case
    // listens on it.
    FakeUnit fake(at, c.answer);
    const std::uint16_t h = rnx.Open(at, kSpacePort);
    ASSERT_NE(h, 0) << c.what;
    std::array<std::uint8_t, 2> out{};
    const std::uint16_t result = rnx.read(h, um::kProductCodeAddress, 2, out.data());
    EXPECT_NE(result, 0) << c.what;
    EXPECT_EQ(rnx.close(h), 0) << c.what;
  }
}

TEST_F(RnxTest, AUnitThatDripsItsAnswerRunsOutOfTimeForTheWholeExchange) {
  ASSERT_NO_FATAL_FAILURE(rnx.Load());
  // Every byte comes well within a second, the whole answer takes about four.
  Bytes answer = AnswerHead(rnx::kAnswerMagic, 0, 2);
  answer.push_back(0x84);
  answer.push_back(0x00);
  const Address at = OwnLoopback();
  // The pause comes before each of the 14 bytes, 4.2 seconds in all. A time limit that began anew
  // with each byte would never run out, and the read would succeed.
  FakeUnit fake(at, answer, 300);
  const std::uint16_t h = rnx.Open(at, kSpacePort);
  ASSERT_NE(h, 0);
  std::array<std::uint8_t, 2> out{};
  EXPECT_EQ(rnx.read(h, um::kProductCodeAddress, 2, out.data()), rnx::kTimeout);
  EXPECT_EQ(rnx.close(h), 0);
}

}  // namespace
}  // namespace kodr::sim::test
