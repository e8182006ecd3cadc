/*
 * Turns frames, status reports and overflows into records, lays those out as the bytes of a stream
 * answer, and encodes the short answers to transmit and stream start requests. In the other
 * direction it checks requests and decodes the frame to be sent. Each kind of event becomes a
 * Record first, so EncodeRecord is the one place that knows the layout of a reported record.
 */
#include "sim/unit/records.h"

#include <algorithm>

#include "protocol/bytes.h"

namespace kodr::sim::unit {

namespace {

using protocol::Get;
using protocol::Put;
using protocol::stream::Header;
using protocol::stream::MessageRecord;

// One past the largest 11-bit identifier, 0x7FF.
constexpr std::uint32_t kStandardIdLimit = 0x800;
constexpr std::size_t kClassicDataMax = 8;

// Answers open like requests: 1, the request code, 0, the length of the rest.
template <std::size_t N>
void PutAnswerHead(std::array<std::uint8_t, N>& out, std::uint32_t code) {
  Put<Header::One>(out, 1);
  Put<Header::Code>(out, code);
  Put<Header::Size>(out, N - Header::kSize);
}

}  // namespace

std::uint32_t IdWord(const Frame& frame) {
  const std::uint32_t remote =
      (frame.type & protocol::type::kRemote) != 0 ? MessageRecord::kIdRemote : 0;
  return (frame.id & MessageRecord::kIdMask) | remote;
}

Record FrameRecord(const Frame& frame, std::uint32_t time) {
  Record r;
  r.flags = (frame.type & protocol::type::kExtended) != 0 ? MessageRecord::kFlagExtended : 0;
  r.time = time;
  // The record has room for 8 bytes, so a longer frame is cut: a length of 64 gives 8 data bytes
  // and a length field of 12.
  const std::size_t length = std::min<std::size_t>(frame.length, kClassicDataMax);
  r.lengthField = static_cast<std::uint32_t>(length + 4);
  r.idWord = IdWord(frame);
  // A remote frame keeps its length field but has no data, so its bytes stay zero.
  if ((frame.type & protocol::type::kRemote) == 0) {
    std::copy_n(frame.data.begin(), length, r.data.begin());
  }
  return r;
}

Record StatusRecord(std::uint32_t classes, const std::array<std::uint8_t, 8>& details,
                    std::uint32_t time) {
  Record r;
  r.time = time;
  r.lengthField = static_cast<std::uint32_t>(details.size() + 4);
  // The mask keeps the class bits out of the bits above the identifier, where the marks of the
  // word lie.
  r.idWord = MessageRecord::kIdStatus | (classes & MessageRecord::kIdMask);
  r.data = details;
  return r;
}

// The flag and the time are all that is set: the kind stays CAN, the length field 4 for no data,
// and the identifier word 0.
Record OverflowRecord(std::uint32_t time) {
  Record r;
  r.flags = MessageRecord::kFlagOverflow;
  r.time = time;
  return r;
}

RecordBytes EncodeRecord(const Record& record) {
  // Zeroed first, so that any byte no field covers goes out as 0.
  RecordBytes out{};
  Put<MessageRecord::Kind>(out, record.kind);
  Put<MessageRecord::Flags>(out, record.flags);
  Put<MessageRecord::Time>(out, record.time);
  Put<MessageRecord::Length>(out, record.lengthField);
  protocol::StoreBe32(out.data() + MessageRecord::kIdOffset, record.idWord);
  std::copy(record.data.begin(), record.data.end(), out.begin() + MessageRecord::kDataOffset);
  return out;
}

std::vector<std::uint8_t> EncodeStreamAnswer(std::span<const Record> records) {
  using protocol::stream::StreamAnswer;
  // The offset that a record after the last one would have is also the length of the whole answer;
  // without records that leaves the head alone.
  std::vector<std::uint8_t> out(StreamAnswer::RecordOffset(records.size()), 0);
  Put<Header::One>(out, 1);
  Put<Header::Code>(out, protocol::stream::kStreamRequest);
  Put<StreamAnswer::Count>(out, records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const RecordBytes bytes = EncodeRecord(records[i]);
    std::copy(bytes.begin(), bytes.end(),
              out.begin() + static_cast<std::ptrdiff_t>(StreamAnswer::RecordOffset(i)));
  }
  return out;
}

std::array<std::uint8_t, protocol::stream::TransmitAnswer::kSize> EncodeTransmitAnswer(
    std::uint32_t status) {
  std::array<std::uint8_t, protocol::stream::TransmitAnswer::kSize> out{};
  PutAnswerHead(out, protocol::stream::kTransmit);
  Put<protocol::stream::TransmitAnswer::Status>(out, status);
  return out;
}

std::array<std::uint8_t, protocol::stream::StreamStartAnswer::kSize> EncodeStreamStartAnswer(
    std::uint16_t status) {
  std::array<std::uint8_t, protocol::stream::StreamStartAnswer::kSize> out{};
  PutAnswerHead(out, protocol::stream::kStreamStart);
  Put<protocol::stream::StreamStartAnswer::Status>(out, status);
  return out;
}

// The remaining time is read before the record is checked, so a bad record still yields the time
// but no frame. A request too short for a classic record yields neither.
DecodedTransmit DecodeTransmitRequest(std::span<const std::uint8_t> request) {
  using protocol::stream::TransmitRequest;
  DecodedTransmit result;
  if (request.size() < TransmitRequest::kClassicSize) return result;
  result.remainingMs = static_cast<std::uint32_t>(Get<TransmitRequest::RemainingMs>(request));
  const auto record = request.subspan(TransmitRequest::kRecordOffset);
  const auto kind = Get<MessageRecord::Kind>(record);
  const auto extended = Get<MessageRecord::Extended>(record);
  const auto lengthField = Get<MessageRecord::Length>(record);
  const std::uint32_t idWord = protocol::LoadBe32(record.data() + MessageRecord::kIdOffset);
  const std::uint32_t id = idWord & ~MessageRecord::kIdRemote;
  const bool isExtended = extended == MessageRecord::kFlagExtended;
  // Length fields 4 to 12 stand for 0 to 8 data bytes; values below 4 are refused before the
  // subtraction. With the remote bit cleared, any other bit above the identifier mask makes the
  // identifier too large. Identifier 0x800 is refused as a standard one and accepted as an
  // extended one.
  if (kind != MessageRecord::kKindCan || (extended != 0 && !isExtended) || lengthField < 4 ||
      lengthField - 4 > kClassicDataMax || id > MessageRecord::kIdMask ||
      (!isExtended && id >= kStandardIdLimit)) {
    return result;
  }
  Frame frame;
  const bool remote = (idWord & MessageRecord::kIdRemote) != 0;
  frame.type = protocol::type::kCan | (remote ? protocol::type::kRemote : 0) |
               (isExtended ? protocol::type::kExtended : 0);
  frame.id = id;
  frame.length = static_cast<std::uint8_t>(lengthField - 4);
  if (!remote) {
    std::copy_n(record.begin() + MessageRecord::kDataOffset, frame.length, frame.data.begin());
  }
  result.frame = frame;
  return result;
}

bool ValidStreamStart(std::span<const std::uint8_t> request) {
  using protocol::stream::StreamStartRequest;
  // The size is compared first, so the words after it are read only from a request long enough to
  // hold them.
  return request.size() == StreamStartRequest::kSize &&
         Get<Header::Size>(request) == StreamStartRequest::kSizeWord &&
         Get<StreamStartRequest::Word16>(request) == 1 &&
         Get<StreamStartRequest::Word20>(request) == 5 &&
         Get<StreamStartRequest::Word36>(request) == 4 &&
         Get<StreamStartRequest::Word48>(request) == 5 &&
         Get<StreamStartRequest::Word64>(request) == 4;
}

}  // namespace kodr::sim::unit
