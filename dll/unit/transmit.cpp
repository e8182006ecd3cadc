/*
 * Checks a batch of messages as a whole, then sends them one after another, each as its own
 * request that must be answered before the next is built. Transmit drives this: CheckMessage for
 * every message, then BuildTransmitRequest into one reused buffer, then an exchange under the
 * channel's write mutex that ends in AwaitTransmitAnswer. The messages of a batch share one time
 * budget, and the first failure ends the batch with the earlier messages already sent.
 */
#include "dll/unit/transmit.h"

#include <algorithm>

#include "dll/unit/channel_sockets.h"
#include "dll/unit/checks.h"
#include "dll/unit/deadline.h"
#include "dll/unit/unit_device.h"
#include "kodr.h"
#include "platform/system.h"

namespace kodr::unit {

namespace {

namespace stream = protocol::stream;
using Record = stream::MessageRecord;
using Request = stream::TransmitRequest;
using AnswerLayout = stream::TransmitAnswer;

// Time on top of what the request grants the unit, so that an answer given at the very end of it
// can still arrive.
constexpr std::int64_t kAnswerMarginMs = 1000;
constexpr int kFailedReceives = 4;

// Sends one message under the channel's write mutex and waits for its answer.
std::uint32_t SendMessage(ChannelRecord& record, const TransmitBuffer& request, std::size_t size,
                          std::int64_t remainingMs) {
  return ExchangeOnSendSocket(
      record.writeMutex, record.sockets, std::span(request).first(size),
      [remainingMs](platform::Socket& send) { return AwaitTransmitAnswer(send, remainingMs); });
}

}  // namespace

std::uint32_t CheckMessage(const ModelLimits& model, const OutgoingMessage& m) {
  if ((m.type & ~model.transmitTypes) != 0 ||
      ((m.type & KODR_MSG_STANDARD) != 0 && (m.type & KODR_MSG_EXTENDED) != 0)) {
    return KODR_MESSAGE_TYPE_RANGE;
  }
  const bool extended = (m.type & KODR_MSG_EXTENDED) != 0;
  // Standard IDs have 11 bits and extended ones 29, so 0x7FF passes as standard while 0x800 needs
  // the extended flag; a message with neither flag counts as standard.
  if (m.id >= (extended ? 0x20000000u : 0x800u)) return KODR_CAN_ID_RANGE;
  if ((m.type & KODR_MSG_CAN) != 0 &&
      (m.length > 8 || (m.length != 0 && (m.type & KODR_MSG_REMOTE) != 0))) {
    return KODR_DATA_LENGTH_RANGE;
  }
  return KODR_SUCCESS;
}

std::size_t BuildTransmitRequest(TransmitBuffer& request, const OutgoingMessage& m,
                                 std::uint32_t remainingMs) {
  const std::size_t size =
      (m.type & KODR_MSG_CAN) != 0 ? Request::kClassicSize : Request::kFullSize;
  // The buffer is reused between messages, so the part that travels is cleared; bytes past `size`
  // may be stale but are not sent.
  std::fill_n(request.begin(), size, std::uint8_t{0});
  protocol::Put<stream::Header::One>(request, 1);
  protocol::Put<stream::Header::Code>(request, stream::kTransmit);
  protocol::Put<stream::Header::Size>(request, size);
  protocol::Put<Request::One>(request, 1);
  protocol::Put<Request::RemainingMs>(request, remainingMs);
  const auto record = std::span(request).subspan(Request::kRecordOffset);
  protocol::Put<Record::Kind>(record, Record::kKindCan);
  if ((m.type & KODR_MSG_EXTENDED) != 0)
    protocol::Put<Record::Extended>(record, Record::kFlagExtended);
  // The length field also counts the four ID bytes: 8 data bytes give 12.
  protocol::Put<Record::Length>(record, m.length + 4u);
  const std::uint32_t id = m.id | ((m.type & KODR_MSG_REMOTE) != 0 ? Record::kIdRemote : 0u);
  protocol::StoreBe32(record.data() + Record::kIdOffset, id);
  // Only as much data as the request carries past the record's data offset travels.
  const std::size_t room = size - Request::kRecordOffset - Record::kDataOffset;
  std::copy_n(m.data, std::min<std::size_t>(m.length, room), record.begin() + Record::kDataOffset);
  return size;
}

std::uint32_t AwaitTransmitAnswer(platform::Socket& socket, std::int64_t remainingMs) {
  // However the answer is split on its way, the whole of it has this long to arrive.
  const Deadline deadline(remainingMs + kAnswerMarginMs);
  std::array<std::uint8_t, AnswerLayout::kSize> answer{};
  std::size_t total = 0;
  int failedReceives = 0;
  while (total < answer.size()) {
    const long n = socket.ReceiveWithin(std::span(answer).subspan(total), deadline.Left());
    if (n == 0) return KODR_TRANSPORT_TIMEOUT;  // the unit closed the connection
    if (n < 0) {
      // A failed receive may be the wait running out or an error; repeated errors give up before
      // the deadline does.
      if (deadline.Passed() || ++failedReceives == kFailedReceives) return KODR_TRANSPORT_TIMEOUT;
      continue;
    }
    total += static_cast<std::size_t>(n);
  }
  if (protocol::Get<AnswerLayout::Status>(answer) != 0) return KODR_TIMEOUT;
  return KODR_SUCCESS;
}

std::uint32_t UnitDevice::Transmit(std::uint16_t channel, const OutgoingBatch& batch) {
  if (const std::uint32_t r = RunChecks(unit_, handle_, channel, kHandle | kUnitDevice | kChannel);
      r != 0) {
    return r;
  }
  const std::uint32_t count = batch.count;
  const LimitsEntry& limits = LimitsOf(unit_, handle_);
  if (count == 0 || count > limits.model.maxMessages) return KODR_MESSAGE_COUNT_RANGE;
  const auto message = [&batch](std::uint32_t k) {
    return OutgoingMessage{batch.types[k], batch.ids[k], batch.lengths[k],
                           batch.data + std::size_t{k} * KODR_DATA_SLOT};
  };
  // Every message is checked before the first is sent, so a bad one late in the batch keeps the
  // whole batch from going out.
  for (std::uint32_t k = 0; k < count; ++k) {
    if (const std::uint32_t r = CheckMessage(limits.model, message(k)); r != 0) return r;
  }
  ChannelRecord& record = unit_.channels[channel];
  if (record.connected == 0) return KODR_BUS_NOT_CONNECTED;
  if (const std::uint32_t r = RunChecks(unit_, handle_, channel, kRestricted); r != 0) return r;

  const std::uint64_t start = count > 1 ? platform::CounterMicros() : 0;
  TransmitBuffer request;
  for (std::uint32_t k = 0; k < count; ++k) {
    std::int64_t remainingMs = unit_.timeoutMs;
    if (count > 1) {
      // With a timeout of 500 ms and 120900 microseconds gone, 120 ms are taken off and 380 are
      // left for this message.
      remainingMs -= static_cast<std::int64_t>((platform::CounterMicros() - start) / 1000);
    }
    // Also keeps zero and negative values from the unsigned cast below.
    if (remainingMs <= 0) return KODR_TIMEOUT;
    const std::size_t size =
        BuildTransmitRequest(request, message(k), static_cast<std::uint32_t>(remainingMs));
    if (const std::uint32_t r = SendMessage(record, request, size, remainingMs); r != 0) {
      return r;
    }
  }
  return KODR_SUCCESS;
}

}  // namespace kodr::unit
