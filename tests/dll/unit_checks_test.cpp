// The unit operations' checks and their order, and unit receive over a ring, on a unit
// context set up by hand. No transport library is bound here: an operation that got as
// far as talking to the unit answers 22065, which shows that it did.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "dll/hand_made_unit.h"
#include "dll/unit/limits.h"
#include "dll/unit/named_mutexes.h"
#include "dll/unit/receive.h"
#include "dll/unit/receive_ring.h"
#include "dll/unit_records.h"
#include "kodr.h"
#include "platform/event.h"
#include "platform/system.h"
#include "support/eventually.h"
#include "support/process_counts.h"

namespace kodr::unit {
namespace {

using test::HandMadeUnit;
using test::kHandle;
using test::kUnitDevice;
// The device check answers this same code (see SetTimeoutDevice), so a row expecting it proves
// contact with the unit only when its state holds a device number that passes that check.
constexpr std::uint32_t kSent = KODR_TRANSPORT_NO_DEVICE;  // reached the transport

// The defaults describe a unit that passes the state checks: accepted handle and device, no
// restriction, channel 0 off the bus. A named state then departs from them in one or two fields,
// which ties the expected code to that departure.
struct State {
  std::uint16_t handle = kHandle;
  std::int16_t unitDevice = kUnitDevice;
  // Ends up in the unit's limits, not in the channel: most operations then answer
  // KODR_NOT_SUPPORTED, while EnableNotify and disconnecting an idle channel still succeed.
  bool restricted = false;
  // Applies to channel 0 only. A row that works on channel 1 finds it disconnected whatever this
  // says.
  bool connected = false;
  // Replaces the model's own value. With 0 notification is refused before the channel number is
  // looked at, with 2 it is refused after that, and with 1 it is accepted.
  std::uint32_t eventTypes = 1;
};

// Exists to be non-null: a null callback is answered with KODR_INVALID_BUFFER even before the
// handle is checked, so the other notify rows need a real function.
void NoCallback(std::int16_t, std::uint16_t, std::uint16_t, void*) {}

// The operation is stored as a function of the device, so the table can be built before any unit
// exists and each row can run on a unit of its own.
struct Case {
  std::string name;
  State state;
  std::function<std::uint32_t(UnitDevice&)> call;
  std::uint32_t code;
};

// gtest finds this by argument-dependent lookup and prints the row's name in a failure; otherwise
// it would fall back to dumping the object's bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// The factories below return closures that capture by value, because their parameters are gone by
// the time a row runs. A row that breaks two rules at once pins the order of the checks: a bitrate
// of 4999 on a connected channel must answer KODR_BITRATE_RANGE, not KODR_BUS_ON.
std::vector<Case> Cases() {
  // Restriction comes before the ranges, and the ranges before the connection: all-invalid values
  // on a restricted unit still answer KODR_NOT_SUPPORTED. The channel comes last and defaults to
  // 0, so only the row for channel 2 has to name it.
  const auto timing = [](std::uint32_t bitrate, std::uint16_t t1, std::uint16_t sjw,
                         std::uint16_t t2, std::uint16_t channel = 0) {
    return [=](UnitDevice& u) { return u.SetCanTiming(channel, {bitrate, t1, sjw, t2}); };
  };
  // The mode's range is tested before the restriction, and the restriction before the connection.
  // Mode 2 on a restricted, connected unit is a range error; mode 1 there is KODR_NOT_SUPPORTED,
  // and without the restriction KODR_BUS_ON. An accepted mode gives success, not kSent, since
  // nothing is sent.
  const auto monitor = [](std::uint16_t channel, std::uint16_t mode) {
    return [=](UnitDevice& u) { return u.SetMonitorMode(channel, mode); };
  };
  // Only the type mask varies. Masks 0x02 and 0x08 are refused as such, and 0x02 even on a
  // connected channel, so the mask is checked before the connection.
  const auto acceptance = [](std::uint32_t typeMask) {
    return [=](UnitDevice& u) { return u.SetAcceptance(0, {typeMask, 0, 0}); };
  };
  // The accepted range is 10 to 60000 with both ends included, and a connected channel does not
  // stop the change. A restricted unit refuses 9 as unsupported, so the restriction is tested
  // before the range.
  const auto timeout = [](std::uint32_t ms) {
    return [=](UnitDevice& u) { return u.SetTimeout(ms); };
  };
  // The count is tested first, then the messages, then the connection, then the restriction: 256
  // messages of type 0x02 on an idle channel fail by type, and a restricted idle channel answers
  // KODR_BUS_NOT_CONNECTED.
  const auto transmit = [](std::uint32_t count, std::uint32_t type) {
    return [=](UnitDevice& u) {
      // The arrays hold 300 elements so that even the row asking for 257 stays inside them. Being
      // static they are shared by the rows, which is fine while tests run one after another.
      static std::vector<std::uint32_t> types(300), ids(300);
      static std::vector<std::uint16_t> lengths(300);
      static std::vector<std::uint8_t> data(300 * 64);
      // Refilled on each call because an earlier row may have left another type. Identifiers and
      // lengths stay zero, so the type is the only thing in a message that can be refused.
      std::fill(types.begin(), types.end(), type);
      return u.Transmit(0, {count, types.data(), ids.data(), lengths.data(), data.data()});
    };
  };
  // As with transmit, the connection is tested before the restriction. An empty ring is no error:
  // asking for 256 messages then gives success.
  const auto receive = [](std::uint32_t wanted) {
    return [=](UnitDevice& u) {
      // Receive writes the number delivered back through this argument, so it needs a modifiable
      // copy; the captured value is const inside the closure.
      std::uint32_t count = wanted;
      std::vector<std::uint32_t> types(300), ids(300), errors(300);
      std::vector<std::uint16_t> lengths(300);
      std::vector<std::uint8_t> data(300 * 64);
      std::vector<std::uint64_t> ticks(300);
      return u.Receive(
          0, count,
          {types.data(), ids.data(), lengths.data(), data.data(), errors.data(), ticks.data()});
    };
  };
  // The rows fix this order: null callback before handle, no event types before channel (channel 5
  // still gives KODR_NOT_SUPPORTED), and channel before event type (channel 2 with event types 2
  // gives KODR_CHANNEL_RANGE).
  const auto notify = [](std::uint16_t channel, KodrCallback cb) {
    return [=](UnitDevice& u) { return u.EnableNotify(channel, cb); };
  };
  const auto stopNotify = [](std::uint16_t channel) {
    return [=](UnitDevice& u) { return u.DisableNotify(channel); };
  };
  // The connected flag and the restriction are answered locally; past them the operation has to
  // ask the unit who owns the channel, which is where kSent comes from.
  const auto busConnect = [](std::uint16_t channel) {
    return [=](UnitDevice& u) { return u.BusConnect(channel); };
  };
  // Disconnecting an idle channel succeeds without talking to the unit, even on a restricted one,
  // but the channel and device numbers are still checked.
  const auto busDisconnect = [](std::uint16_t channel) {
    return [=](UnitDevice& u) { return u.BusDisconnect(channel); };
  };
  // The value read back is thrown away here, as in the other read operations: the table judges the
  // result code alone.
  const auto getTiming = [](UnitDevice& u) {
    CanTiming t;
    return u.GetCanTiming(0, t);
  };
  // Channel 1 reaches the unit and channel 2 is refused, which puts the limit of the default model
  // at two channels.
  const auto getStatus = [](std::uint16_t channel) {
    return [=](UnitDevice& u) {
      ChannelState s;
      return u.GetChannelStatus(channel, s);
    };
  };
  const auto getTimeout = [](UnitDevice& u) {
    std::uint32_t ms;
    return u.GetTimeout(ms);
  };
  // Unlike the other operations, reset does not range-check the device number: device 129 gives
  // success, where disconnecting on the same state gives KODR_TRANSPORT_NO_DEVICE.
  const auto reset = [](UnitDevice& u) { return u.Reset(); };
  // The last two pointers are null, so a type 1 request that gets as far as the unit also shows
  // that it does not need them.
  const auto info = [](std::uint16_t type) {
    return [=](UnitDevice& u) {
      std::int32_t v;
      return u.GetDeviceInfo(type, &v, nullptr, nullptr);
    };
  };
  const auto strings = [](std::uint16_t type) {
    return [=](UnitDevice& u) {
      char s[50];
      return u.GetDeviceStrings(type, s, nullptr, nullptr);
    };
  };
  const auto maxChannels = [](UnitDevice& u) {
    std::uint16_t a, b;
    return u.GetMaxChannels(a, b);
  };

  // Must stay const-initialised from the defaults alone: the other states are read as differences
  // from this one.
  const State ok;
  const State restricted{.restricted = true};
  const State connected{.connected = true};
  // Both flags at once are needed to see which of the two checks answers first.
  const State restrictedConnected{.restricted = true, .connected = true};
  const State noHandle{.handle = 0};
  const State bigHandle{.handle = 129};
  const State noDevice{.unitDevice = -1};
  const State bigDevice{.unitDevice = 129};
  const State noEvents{.eventTypes = 0};
  const State otherEvents{.eventTypes = 2};

  // Row names become test names, so each must be unique and made of letters, digits or
  // underscores. A new row should break one rule, or two on purpose when it is there to pin their
  // order.
  return {
      {"SetTimeoutHandle", noHandle, timeout(100), KODR_TRANSPORT_HANDLE},
      {"SetTimeoutDevice", noDevice, timeout(100), KODR_TRANSPORT_NO_DEVICE},
      {"SetTimeoutRestricted", restricted, timeout(9), KODR_NOT_SUPPORTED},
      {"SetTimeoutLow", ok, timeout(9), KODR_TIMEOUT_RANGE},
      {"SetTimeoutHigh", ok, timeout(60001), KODR_TIMEOUT_RANGE},
      {"SetTimeoutLowest", connected, timeout(10), KODR_SUCCESS},
      {"SetTimeoutHighest", connected, timeout(60000), KODR_SUCCESS},
      {"GetTimeoutRestricted", restricted, getTimeout, KODR_NOT_SUPPORTED},
      {"GetTimeoutHandle", bigHandle, getTimeout, KODR_TRANSPORT_HANDLE},

      {"MonitorChannel", ok, monitor(2, 0), KODR_CHANNEL_RANGE},
      {"MonitorModeBeforeRestriction", restrictedConnected, monitor(0, 2), KODR_MONITOR_MODE_RANGE},
      {"MonitorRestricted", restrictedConnected, monitor(0, 1), KODR_NOT_SUPPORTED},
      {"MonitorConnected", connected, monitor(0, 1), KODR_BUS_ON},
      {"MonitorRecordedOnly", ok, monitor(1, 1), KODR_SUCCESS},

      {"TimingRestrictedFirst", restricted, timing(1, 0, 0, 0), KODR_NOT_SUPPORTED},
      {"TimingRangeBeforeConnected", connected, timing(4999, 11, 1, 4), KODR_BITRATE_RANGE},
      {"TimingConnectedSendsNothing", connected, timing(125000, 11, 1, 4), KODR_BUS_ON},
      {"TimingWritten", ok, timing(125000, 11, 1, 4), kSent},
      {"TimingChannel", ok, timing(125000, 11, 1, 4, 2), KODR_CHANNEL_RANGE},
      {"GetTimingRestricted", restricted, getTiming, KODR_NOT_SUPPORTED},
      {"GetTimingRead", ok, getTiming, kSent},

      {"AcceptanceCanFd", connected, acceptance(0x02), KODR_MESSAGE_TYPE_RANGE},
      {"AcceptanceBitrateSwitch", ok, acceptance(0x08), KODR_MESSAGE_TYPE_RANGE},
      {"AcceptanceConnected", connected, acceptance(0x35), KODR_BUS_ON},
      {"AcceptanceSent", ok, acceptance(0), kSent},

      {"StatusChannel", ok, getStatus(2), KODR_CHANNEL_RANGE},
      {"StatusRestricted", restricted, getStatus(0), KODR_NOT_SUPPORTED},
      {"StatusRead", ok, getStatus(1), kSent},

      {"ConnectRestricted", restricted, busConnect(0), KODR_NOT_SUPPORTED},
      {"ConnectTwice", connected, busConnect(0), KODR_BUS_ON},
      {"ConnectReadsOwner", ok, busConnect(1), kSent},
      {"DisconnectNotConnected", restricted, busDisconnect(0), KODR_SUCCESS},
      {"DisconnectChannel", ok, busDisconnect(2), KODR_CHANNEL_RANGE},
      {"DisconnectDevice", bigDevice, busDisconnect(0), KODR_TRANSPORT_NO_DEVICE},
      {"ResetHandle", noHandle, reset, KODR_TRANSPORT_HANDLE},
      {"ResetRestricted", restricted, reset, KODR_NOT_SUPPORTED},
      {"ResetReadsOwners", ok, reset, kSent},
      {"ResetWithoutDeviceCheck", bigDevice, reset, KODR_SUCCESS},  // no channels known

      {"TransmitHandle", noHandle, transmit(1, 0x01), KODR_TRANSPORT_HANDLE},
      {"TransmitNone", connected, transmit(0, 0x01), KODR_MESSAGE_COUNT_RANGE},
      {"TransmitTooMany", connected, transmit(257, 0x01), KODR_MESSAGE_COUNT_RANGE},
      {"TransmitMessageBeforeConnected", ok, transmit(256, 0x02), KODR_MESSAGE_TYPE_RANGE},
      {"TransmitNotConnected", restricted, transmit(1, 0x01), KODR_BUS_NOT_CONNECTED},
      {"TransmitRestricted", restrictedConnected, transmit(1, 0x01), KODR_NOT_SUPPORTED},

      {"ReceiveNone", connected, receive(0), KODR_MESSAGE_COUNT_RANGE},
      {"ReceiveTooMany", connected, receive(257), KODR_MESSAGE_COUNT_RANGE},
      {"ReceiveNotConnected", restricted, receive(1), KODR_BUS_NOT_CONNECTED},
      {"ReceiveRestricted", restrictedConnected, receive(1), KODR_NOT_SUPPORTED},
      {"ReceiveEmpty", connected, receive(256), KODR_SUCCESS},

      {"NotifyCallbackBeforeHandle", noHandle, notify(0, nullptr), KODR_INVALID_BUFFER},
      {"NotifyHandle", noHandle, notify(0, NoCallback), KODR_TRANSPORT_HANDLE},
      {"NotifyDevice", bigDevice, notify(0, NoCallback), KODR_TRANSPORT_NO_DEVICE},
      {"NotifyNoEventsBeforeChannel", noEvents, notify(5, NoCallback), KODR_NOT_SUPPORTED},
      {"NotifyChannel", otherEvents, notify(2, NoCallback), KODR_CHANNEL_RANGE},
      {"NotifyEventType", otherEvents, notify(1, NoCallback), KODR_EVENT_TYPE_RANGE},
      {"NotifyRestrictedAllowed", restricted, notify(1, NoCallback), KODR_SUCCESS},
      {"StopNotifyChannel", ok, stopNotify(2), KODR_CHANNEL_RANGE},
      {"StopNotifyNoEvents", noEvents, stopNotify(0), KODR_NOT_SUPPORTED},

      {"MaxChannelsHandle", bigHandle, maxChannels, KODR_TRANSPORT_HANDLE},
      {"MaxChannelsDevice", noDevice, maxChannels, KODR_TRANSPORT_NO_DEVICE},
      {"InfoRomRevision", ok, info(0), KODR_INFO_TYPE_INVALID},
      {"InfoBoardRevision", ok, info(1), kSent},
      {"InfoOtherType", ok, info(3), KODR_INFO_TYPE_INVALID},
      {"StringsOtherType", ok, strings(1), KODR_INFO_TYPE_INVALID},
      {"StringsSerial", ok, strings(0), kSent},
  };
}

// Holds no state: the handle is a constructor argument of the unit and comes from the row, so the
// unit has to be built inside the test body.
class UnitChecks : public ::testing::TestWithParam<Case> {};

// The row's state is written straight into the context, bypassing the operations that would
// normally set it, and then exactly one operation runs on it.
TEST_P(UnitChecks, FirstFailingCheckGivesTheResult) {
  const Case& c = GetParam();
  HandMadeUnit u(c.state.handle);
  u.unit.head.unitDevice = c.state.unitDevice;
  // Starting from the default model keeps the timing, channel and message limits that the rows
  // rely on; only the event types are swapped.
  ModelLimits model = DefaultModel();
  model.eventTypes = c.state.eventTypes;
  u.unit.limits = {model, c.state.restricted};
  // The flag alone makes the channel count as connected. No ring is attached, and ReceiveEmpty
  // still expects success.
  u.unit.channels[0].connected = c.state.connected ? 1 : 0;
  EXPECT_EQ(c.call(u.device), c.code);
}

// The generator's argument is gtest's wrapper around the row, hence the doubled member access.
// ValuesIn copies the rows, so the temporary vector may go away.
INSTANTIATE_TEST_SUITE_P(Operations, UnitChecks, ::testing::ValuesIn(Cases()),
                         [](const auto& param) { return param.param.name; });

// The answer comes from the model's limits, so it succeeds although no transport is bound.
TEST(UnitLimits, MaxChannelsOfAListedModel) {
  HandMadeUnit u;
  u.unit.limits = {*FindModel(0x83), false};
  // Starting at 9 shows that both outputs are written: a second value left alone would not read as
  // 0.
  std::uint16_t first = 9, second = 9;
  EXPECT_EQ(u.device.GetMaxChannels(first, second), KODR_SUCCESS);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(second, 0);
  // A number with no listed model gives an empty result, not a default model, so a caller has to
  // choose its own fallback.
  EXPECT_FALSE(FindModel(0x85).has_value());
  EXPECT_FALSE(FindModel(0x100).has_value());
}

// Unit receive over a ring the stream thread would have filled.
class UnitReceive : public ::testing::Test {
 protected:
  // Puts channel 0 in the state a connection would leave it in: flag, ring and ring mutex. The
  // mutex matters as well as the ring, because ChannelHasEvent reports nothing for a channel
  // without one.
  void SetUp() override {
    ChannelRecord& record = unit_.channels[0];
    record.connected = 1;
    record.ring.Store(ring_);
    record.ringMutex.Store(OpenNamedMutex("UnitReceiveTest"));
  }
  // Stores all records as one stream answer. The empty filter accepts everything, and no lock is
  // taken because this fixture runs no second thread.
  void Put(std::initializer_list<test::WireRecord> records) {
    const auto answer = test::AnswerOf(records);
    ring_->StoreAnswer(answer, static_cast<std::uint32_t>(records.size()), {});
  }
  // count_ goes in as the number wanted and comes back as the number delivered; the arrays keep
  // old contents beyond that, so tests check count_ before reading an element.
  std::uint32_t Take(std::uint32_t wanted) {
    count_ = wanted;
    return hand_.device.Receive(
        0, count_,
        {types_.data(), ids_.data(), lengths_.data(), data_.data(), errors_.data(), ticks_.data()});
  }

  HandMadeUnit hand_;
  // A reference into hand_, so it has to be declared after it.
  UnitContext& unit_ = hand_.unit;
  std::shared_ptr<ReceiveRing> ring_ = std::make_shared<ReceiveRing>();
  std::uint32_t count_ = 0;
  // The two copies take their size of 256 from types_, which must therefore come first. 256 is the
  // largest count Receive accepts.
  std::vector<std::uint32_t> types_ = std::vector<std::uint32_t>(256), ids_ = types_,
                             errors_ = types_;
  std::vector<std::uint16_t> lengths_ = std::vector<std::uint16_t>(256);
  std::vector<std::uint8_t> data_ = std::vector<std::uint8_t>(256 * 64);
  std::vector<std::uint64_t> ticks_ = std::vector<std::uint64_t>(256);
};

// Three records read as two and then one: the second call asks for 5 and gets what is left with
// success, since a short read is not an error.
TEST_F(UnitReceive, TakesNoMoreThanWanted) {
  Put({test::Frame(1), test::Frame(2), test::Frame(3)});
  EXPECT_EQ(Take(2), KODR_SUCCESS);
  EXPECT_EQ(count_, 2u);
  EXPECT_EQ(ids_[1], 2u);
  EXPECT_EQ(Take(5), KODR_SUCCESS);
  EXPECT_EQ(count_, 1u);
  EXPECT_EQ(ids_[0], 3u);
}

// A skipped record does not use up the caller's count. With one message wanted, the status is
// passed over and frame 0x77 still arrives in the same call; stopping at the status would return
// an empty read while a message waits.
TEST_F(UnitReceive, SkippedStatusRecordIsConsumedAndTheNextMessageDelivered) {
  Put({test::Status(0x40), test::Frame(0x77)});
  EXPECT_EQ(Take(1), KODR_SUCCESS);
  EXPECT_EQ(count_, 1u);
  EXPECT_EQ(ids_[0], 0x77u);
  EXPECT_FALSE(ring_->HasEvent());
}

// A loss is reported once, where it stands: after the records stored before it, before
// the ones stored after it, and also when it is the last thing in the ring.
TEST_F(UnitReceive, LossIsReportedOnceBetweenTheRecordsAroundIt) {
  struct Loss {
    std::uint32_t code;
    bool after;  // records stored after the loss
  };
  // The four cases share one ring, so each has to leave it empty for the next; the last receive of
  // a round confirms that.
  for (const Loss c : {Loss{KODR_RECEIVE_OVERFLOW, true}, Loss{KODR_RECEIVE_OVERFLOW, false},
                       Loss{KODR_TRANSPORT_TIMEOUT, true}, Loss{KODR_TRANSPORT_TIMEOUT, false}}) {
    Put({test::Frame(1), test::Frame(2)});
    // Marked after frames 1 and 2 and before frame 3, so its place is between them. With nothing
    // stored afterwards it stays pending on the ring itself.
    ring_->MarkLoss(c.code);
    if (c.after) Put({test::Frame(3)});
    EXPECT_EQ(Take(10), c.code) << c.code;
    ASSERT_EQ(count_, 2u) << c.code;
    EXPECT_EQ(ids_[0], 1u);
    EXPECT_EQ(ids_[1], 2u);
    // The loss has been reported by now. The second receive gives frame 3 or nothing, but success
    // either way.
    EXPECT_EQ(Take(10), KODR_SUCCESS) << c.code;
    ASSERT_EQ(count_, c.after ? 1u : 0u) << c.code;
    if (c.after) {
      EXPECT_EQ(ids_[0], 3u);
    }
    EXPECT_EQ(Take(10), KODR_SUCCESS);
    EXPECT_EQ(count_, 0u);
  }
}

// A caller that takes fewer than the ring holds still meets the loss in its place.
TEST_F(UnitReceive, LossWaitsForTheRecordsBeforeItAcrossReceives) {
  Put({test::Frame(1), test::Frame(2), test::Frame(3)});
  ring_->MarkLoss(KODR_RECEIVE_OVERFLOW);
  Put({test::Frame(4)});
  // Frame 3 still stands before the loss, so taking only 1 and 2 must not mention it.
  EXPECT_EQ(Take(2), KODR_SUCCESS);
  EXPECT_EQ(count_, 2u);
  // Frame 3 fills the one place asked for, and the loss right behind it is reported by this same
  // call, not left for the next one.
  EXPECT_EQ(Take(1), KODR_RECEIVE_OVERFLOW);
  ASSERT_EQ(count_, 1u);
  EXPECT_EQ(ids_[0], 3u);
  EXPECT_EQ(Take(1), KODR_SUCCESS);
  ASSERT_EQ(count_, 1u);
  EXPECT_EQ(ids_[0], 4u);
}

// The status record itself is neither delivered nor counted. It ends the first receive after
// frames 1 and 2, and frame 3 waits for the second.
TEST_F(UnitReceive, UnitReportedOverflowKeepsWhatCameBeforeAndAfter) {
  Put({test::Frame(1), test::Frame(2), test::Status(0x04, {0, 1}), test::Frame(3)});
  EXPECT_EQ(Take(10), KODR_RECEIVE_OVERFLOW);
  EXPECT_EQ(count_, 2u);
  EXPECT_EQ(Take(10), KODR_SUCCESS);
  EXPECT_EQ(count_, 1u);
  EXPECT_EQ(ids_[0], 3u);
}

// Length fields below the identifier word or beyond a 64-byte slot: dropped and reported
// as a loss after what came before; what comes after follows with the next receive.
TEST_F(UnitReceive, ImpossibleLengthsAreNeverHandedOut) {
  // The length field counts the 4-byte identifier word as well: 0 and 2 are too short to hold it,
  // and 69 means 65 data bytes, one more than a slot takes.
  for (const std::uint32_t length : {0u, 2u, 69u, 0xFFFFu}) {
    test::WireRecord bad = test::Frame(2);
    // Another kind alone does not get a record dropped; it is merely delivered without the CAN
    // type bit. The length is what condemns this one.
    bad.kind = 7;
    bad.length = length;
    Put({test::Frame(1), bad, test::Frame(3)});
    EXPECT_EQ(Take(10), KODR_RECEIVE_OVERFLOW) << length;
    EXPECT_EQ(count_, 1u) << length;
    EXPECT_EQ(Take(10), KODR_SUCCESS) << length;
    ASSERT_EQ(count_, 1u) << length;
    EXPECT_EQ(ids_[0], 3u) << length;
    EXPECT_LE(lengths_[0], KODR_DATA_SLOT) << length;
  }
}

TEST_F(UnitReceive, FullRingHandsOutInPasses) {
  for (std::uint32_t i = 0; i < kRingSlots; ++i) Put({test::Frame(i & 0x7FF)});
  // After kRingSlots records the write position is back at the read position, exactly as in an
  // empty ring; this flag tells the two apart.
  ASSERT_EQ(ring_->full, 1);
  // One call hands out at most 256 records, so a full ring takes several; the rest stay stored in
  // order.
  EXPECT_EQ(Take(256), KODR_SUCCESS);
  EXPECT_EQ(count_, 256u);
  EXPECT_EQ(ring_->Available(), kRingSlots - 256);
}

TEST_F(UnitReceive, NotifiesWhileTheRingHoldsSomething) {
  EXPECT_FALSE(ChannelHasEvent(unit_, 0));
  EXPECT_FALSE(ChannelHasEvent(unit_, 1));  // no ring mutex: not connected
  // A channel number beyond the unit's channels is answered with false as well, so callers may ask
  // without checking it first.
  EXPECT_FALSE(ChannelHasEvent(unit_, 9));
  Put({test::Frame(1)});
  EXPECT_TRUE(ChannelHasEvent(unit_, 0));
  Take(1);
  EXPECT_FALSE(ChannelHasEvent(unit_, 0));
  ring_->MarkLoss(KODR_RECEIVE_OVERFLOW);  // positions equal, a loss to report
  EXPECT_TRUE(ChannelHasEvent(unit_, 0));
}

// The unit's notification thread, run by hand over channel 1 of a hand-made unit. The
// test stores records the way the stream thread does: under the ring mutex, then the
// wake-up. A callback takes what the ring holds with one receive, as an application does,
// or leaves it there.
struct Taker {
  // Set before the thread starts and not changed afterwards, so it is read without the lock. The
  // ids need the lock: the callback appends on the notification thread while the test searches
  // them.
  UnitDevice* device = nullptr;
  std::mutex mutex;
  std::vector<std::uint32_t> ids;
  bool Took(std::uint32_t id) {
    std::lock_guard lock(mutex);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
};

// Reads channel 1 once, for at most 4 records, and appends them to what the caller already holds.
std::uint32_t ReceiveInto(UnitDevice& device, std::vector<std::uint32_t>& into) {
  // Sizes the arrays here, then is overwritten by Receive with the number delivered, so the arrays
  // must be built before the call.
  std::uint32_t count = 4;
  std::vector<std::uint32_t> types(count), ids(count), errors(count);
  std::vector<std::uint16_t> lengths(count);
  std::vector<std::uint8_t> data(count * KODR_DATA_SLOT);
  std::vector<std::uint64_t> ticks(count);
  const std::uint32_t r = device.Receive(
      1, count,
      {types.data(), ids.data(), lengths.data(), data.data(), errors.data(), ticks.data()});
  // Only the first count elements are real. With any other result, such as a loss, nothing is
  // appended even if records came with it.
  if (r == KODR_SUCCESS) into.insert(into.end(), ids.begin(), ids.begin() + count);
  return r;
}

void TakeOnce(std::int16_t device, std::uint16_t event, std::uint16_t channel, void* user) {
  auto& taker = *static_cast<Taker*>(user);
  // 7 is the device number the fixture gives its unit. A call with any other arguments leaves the
  // ring unread, so the test waiting for the id fails.
  if (device != 7 || event != KODR_EVENT_RECEIVED || channel != 1) return;
  // Collected in a local list first, so the lock is held only for the append and not during the
  // receive.
  std::vector<std::uint32_t> ids;
  if (ReceiveInto(*taker.device, ids) != KODR_SUCCESS) return;
  std::lock_guard lock(taker.mutex);
  taker.ids.insert(taker.ids.end(), ids.begin(), ids.end());
}

// Leaves the record in the ring on purpose, which is what makes the thread report it again.
void CountOnly(std::int16_t, std::uint16_t, std::uint16_t, void* user) {
  ++*static_cast<std::atomic<int>*>(user);
}

// The constructor connects channel 1 to a ring, Run registers the callback and starts the thread,
// Store plays the stream thread, and the destructor stops and joins. Run has to come before Store,
// or nobody is there to be woken.
class UnitNotification : public ::testing::Test {
 protected:
  // A quiet stretch watched for wake-ups: a thread that looked every 100 ms would wake
  // 10 times in it.
  static constexpr auto kWatched = std::chrono::milliseconds(1000);
  // Well below the 10 of a polling thread, yet above 0 so that a few stray wake-ups do not fail
  // the test.
  static constexpr std::uint64_t kFewWakeUps = 4;

  UnitNotification() {
    record_.connected = 1;
    record_.ring.Store(ring_);
    record_.ringMutex.Store(mutex_);
  }
  // The stop flag is set before the event: woken the other way round, the thread could find no
  // reason to leave and sleep again, and join would hang. A test that never called Run has no
  // thread to join.
  ~UnitNotification() override {
    control_.stop = true;
    control_.wake->Set();
    if (thread_.joinable()) thread_.join();
  }

  // The registration is in place before the thread starts, so its first look already finds the
  // callback.
  void Run(Registration registration) {
    u_.device.notifier().Set(1, registration);
    thread_ = std::thread([this] {
      // Published by the thread itself, because its sleeps are counted under the system's thread
      // number, which only it can ask for here.
      threadId_ = platform::ThreadId();
      u_.device.RunNotification(control_);
    });
    // A failed ASSERT leaves only this function, which is why the tests wrap Run in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(kodr::test::Eventually([this] { return threadId_ != 0; }));
  }
  void Store(std::uint32_t id) {
    const auto answer = test::AnswerOf({test::Frame(id)});
    {
      std::lock_guard lock(*mutex_);
      ring_->StoreAnswer(answer, 1, {});
    }
    // Set after the ring mutex is released, so the woken thread does not run straight into it.
    // While no wake event is attached to the channel, the store goes unannounced.
    if (const auto wake = record_.wake.Load()) wake->Set();
  }
  // The times the thread went to sleep during a stretch of kWatched.
  std::uint64_t WakeUpsOverAWatch() {
    const auto before = kodr::test::ContextSwitches(threadId_);
    std::this_thread::sleep_for(kWatched);
    const auto after = kodr::test::ContextSwitches(threadId_);
    // Without a counter the result is 0, which would pass for a perfectly quiet thread; tests
    // therefore ask SwitchesVisible first.
    if (!before || !after) return 0;
    return *after - *before;
  }
  bool SwitchesVisible() const { return kodr::test::ContextSwitches(threadId_).has_value(); }

  HandMadeUnit u_{kHandle, 7};
  ChannelRecord& record_ = u_.unit.channels[1];
  const std::shared_ptr<ReceiveRing> ring_ = std::make_shared<ReceiveRing>();
  const std::shared_ptr<std::mutex> mutex_ = OpenNamedMutex("UnitNotificationTest");
  NotifyThread control_{platform::Event::Create()};
  // Zero means the thread has not reported in yet; Run waits for it to change.
  std::atomic<std::uint32_t> threadId_{0};
  std::thread thread_;
};

TEST_F(UnitNotification, EveryStoreReachesTheCallback) {
  Taker taker;
  taker.device = &u_.device;
  ASSERT_NO_FATAL_FAILURE(Run({TakeOnce, &taker}));
  // Waiting for record 1 before storing record 2 keeps the two apart; stored together, one wake-up
  // could deliver both and the second would prove nothing.
  Store(1);
  EXPECT_TRUE(kodr::test::Eventually([&] { return taker.Took(1); }));
  // The round that took the first record has looked already: only its wake-up brings the
  // thread back for this one.
  Store(2);
  EXPECT_TRUE(kodr::test::Eventually([&] { return taker.Took(2); }))
      << "a record stored after the last look never reached the callback";
}

// Left unread, a record is reported again and again; once read, the thread sleeps.
TEST_F(UnitNotification, ARingLeftUnreadIsReportedAgainUntilRead) {
  std::atomic<int> calls{0};
  ASSERT_NO_FATAL_FAILURE(Run({CountOnly, &calls}));
  Store(1);
  // A single store gives a single wake-up from outside, so five calls mean the thread came back by
  // itself while the ring held something.
  EXPECT_TRUE(kodr::test::Eventually([&] { return calls >= 5; })) << calls << " calls";
  std::vector<std::uint32_t> ids;
  // The test reads the channel itself here, since CountOnly never does.
  ASSERT_EQ(ReceiveInto(u_.device, ids), KODR_SUCCESS);
  EXPECT_EQ(ids, std::vector<std::uint32_t>{1});
  if (!SwitchesVisible()) GTEST_SKIP() << "the kernel does not count a thread's sleeps";
  const int read = calls;
  EXPECT_LE(WakeUpsOverAWatch(), kFewWakeUps);
  // One more call is allowed because a round may already have seen the record when the test read
  // it.
  EXPECT_LE(calls, read + 1) << "called again for a ring read empty";
}

// Nothing is ever stored, so both limits hold from the thread's start: no callback at all, and no
// regular looking at the ring.
TEST_F(UnitNotification, AnEmptyRingNeitherCallsBackNorWakesTheThread) {
  std::atomic<int> calls{0};
  ASSERT_NO_FATAL_FAILURE(Run({CountOnly, &calls}));
  if (!SwitchesVisible()) GTEST_SKIP() << "the kernel does not count a thread's sleeps";
  EXPECT_LE(WakeUpsOverAWatch(), kFewWakeUps);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace kodr::unit
