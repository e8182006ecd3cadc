// A simulated network unit: its address space behind the transport protocol, and per
// channel the receive (stream) and send connections of the unit's TCP protocol, each
// channel a node on a virtual bus.
//
// What the unit does that its peers cannot see in the wire layouts:
// - Address space: the low 256 bytes are read-only unit information (firmware block at
//   0 with the firmware version at 66, status at 0x4A, product code at 0x50, serial at
//   0x7C, zeros elsewhere); 0x4000, the identity record (128 bytes at the identity
//   address of the configured unit device, product number in its second byte), the
//   timing state byte and the board revision are read-only too. Per channel the channel
//   open, command and owner blocks can be read and written. An address outside these
//   areas gives transport result 2; a length of 0 or one that runs past the end of its
//   area gives 5; a write to a read-only area gives 1. A command block is written whole.
// - Commands: 15 puts the channel on the bus, 10 takes it off, 0x20301 ends the stream
//   and empties the queue, 0x20300 returns the channel to its power-up state (owner
//   block aside). Word 3 of the channel open block is the monitor (listen-only) mode.
// - Owner: a claimed owner block (nonzero process id or tag) of a channel that has had
//   no stream or send connection for the unit's owner grace period is freed, as if its
//   owner had disconnected: the channel leaves the bus, its stream ends and the block
//   reads as released, so the next user sets its timing and connects at once. The grace
//   counts from the last connection's close, or from the block's last write when that
//   came later.
// - Time value of a received record: milliseconds since the unit started, so the
//   library's tick counts are nanoseconds.
// - Frames are taken from the bus while the channel is started (CAN FD frames are not
//   heard), filtered by the acceptance {mask, code} on the identifier word, and queued
//   (at most kQueueLimit records); the stream starts delivering them after the stream
//   start. Frames lost to a full queue are reported by a first record with flag 0x40 in
//   the next stream answer. A stream request with nothing to deliver is held up to the
//   unit's stream hold time and answered as soon as records arrive, else with 0
//   records; one held when the stream ends (0x20301 or 0x20300) is answered at once
//   with 0 records.
// - Unacknowledged transmits are retried every few milliseconds until the request's
//   remaining time is used up; every attempt raises the transmit error counter by 8 up
//   to 128, a success lowers it by 1. Reaching 128 queues a status record of class 0x08
//   with detail byte d2 = 0x02 (error passive).
// - Every request on either connection of a channel is served (stream request, stream
//   start, transmit); an unknown request code or an impossible size closes the
//   connection.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sim/bus.h"
#include "sim/config.h"

namespace kodr::sim {

// Status word of an executed command block.
enum CommandStatus : std::uint32_t {
  kCommandAccepted = 0,
  kCommandUnknown = 1,
  kCommandUnknownParameter = 2,  // also a set of a read-only parameter
  kCommandOutOfRange = 3,
  kCommandBusOn = 4,  // bit timing cannot change while the channel is on the bus
};

// Status of a transmit answer.
enum TransmitStatus : std::uint32_t {
  kTransmitSent = 0,
  kTransmitNotAcknowledged = 1,  // nobody acknowledged within the remaining time
  kTransmitNotOnBus = 2,         // channel not started
  kTransmitBadFrame = 3,         // record kind, length or identifier out of range
  kTransmitListenOnly = 4,       // monitor mode
};

// Status of a stream start answer.
enum StreamStartStatus : std::uint16_t {
  kStreamStarted = 0,
  kStreamStartMalformed = 1,
};

// Where an injected nonzero status lands.
enum class StatusPoint { kCommand, kTransmit, kStreamStart };

// How the next stream answer of a channel is malformed.
enum class Malformation {
  kShort,          // 10 bytes of garbage, then nothing
  kGarbageRecord,  // a well-sized answer with one record of nonsense values
};

class SimUnit {
 public:
  static constexpr std::size_t kQueueLimit = 16384;
  static constexpr std::uint16_t kFirmwareVersion = 0x0102;
  static constexpr std::uint8_t kBoardRevision = 3;
  static constexpr int kMaxChannels = 8;  // the owner blocks of more would overlap

  // channelBuses[c] is the bus of channel c (null: on no bus).
  SimUnit(const UnitConfig& config, const std::vector<Bus*>& channelBuses);
  ~SimUnit();
  SimUnit(const SimUnit&) = delete;
  SimUnit& operator=(const SimUnit&) = delete;

  // Powers the unit up and listens on all its ports. False with a message when the
  // configuration cannot be played or a port is taken; nothing is left running then.
  bool Start(std::string* error);
  // Closes every connection, ends every thread and leaves the buses. Idempotent.
  void Stop();

  const UnitConfig& config() const;

  // Fault injection.
  // Accept connections but never answer a request.
  void SetSilent(bool silent);
  // Delay every answer by ms.
  void SetAnswerDelay(std::uint32_t ms);
  // Close the stream and send connections of the channel now.
  void CloseConnections(std::uint16_t channel);
  // Writes into the address space as a peer would (say, another host's claim of a
  // channel); the transport result.
  std::uint16_t WriteSpace(std::uint32_t address, std::span<const std::uint8_t> data);
  // The next command block, transmit answer or stream start answer carries `status`
  // (nonzero) instead of executing the request.
  void FailNextStatus(StatusPoint where, std::uint32_t status);
  // The channel's next command `command` (a command block code) is refused with
  // `status` (nonzero) instead of executed.
  void RefuseNextCommand(std::uint16_t channel, std::uint32_t command, std::uint32_t status);
  // The next stream answer of the channel begins with an overflow record (flag 0x40).
  void ReportOverflow(std::uint16_t channel);
  // Queue a status record (identifier bit 29 with `classes`, details d0 to d7) for the
  // channel's stream, e.g. class 0x04 with d1 = 0x01 for a receive overflow.
  void QueueStatusRecord(std::uint16_t channel, std::uint32_t classes,
                         const std::array<std::uint8_t, 8>& details);
  void MalformNextAnswer(std::uint16_t channel, Malformation how);
  // The next stream answer announces and carries `records` synthetic records.
  void OversizeNextAnswer(std::uint16_t channel, std::uint32_t records);
  // The next address-space read or write answers with this transport result.
  void RefuseNextTransport(std::uint16_t result);

  // What became of its peers' stream requests since the unit was made, so that a test can
  // wait for a fault to have taken effect instead of sleeping.
  struct Activity {
    std::uint64_t ignoredStreamRequests = 0;  // left without an answer while silent
    // Answers sent when the next request of their connection had already come: its
    // sender had given up waiting.
    std::uint64_t overtakenStreamAnswers = 0;
  };
  Activity activity() const;

  // The unit's insides, which its connections' sessions share (sim_unit.cpp).
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kodr::sim
