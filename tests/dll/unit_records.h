// Stream answers and ring records for the unit path's tests, built byte by byte the way
// a unit sends them.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "dll/unit/receive_ring.h"
#include "protocol/unit_stream.h"

namespace kodr::unit::test {

// Field values are held as plain numbers; AnswerOf turns them into bytes, so a test can set a kind
// or length that no helper here would produce.
struct WireRecord {
  std::uint32_t kind = 5;
  std::uint32_t flags = 0;
  std::uint32_t time = 0;
  std::uint32_t length = 4;  // data length + 4
  std::uint32_t id = 0;
  std::array<std::uint8_t, 8> data{};
};

// Only the length field follows dataLength, so 8 gives 12; the data bytes stay zero and the value
// is not checked against the eight that fit.
inline WireRecord Frame(std::uint32_t id, std::uint32_t flags = 0, std::uint32_t dataLength = 0) {
  return {5, flags, 0, dataLength + 4, id, {}};
}

// A status record of `classes` with details d0 to d7.
inline WireRecord Status(std::uint32_t classes, std::array<std::uint8_t, 8> details = {}) {
  // The length is 12 even with no details given, as all eight detail bytes count, plus 4.
  return {5, 0, 0, 12, protocol::stream::MessageRecord::kIdStatus | classes, details};
}

// The announced count is written as given, while the buffer is sized by the records passed, so the
// two can disagree on purpose.
inline std::vector<std::uint8_t> AnswerOf(std::initializer_list<WireRecord> records,
                                          std::uint32_t announced) {
  using A = protocol::stream::StreamAnswer;
  using R = protocol::stream::MessageRecord;
  std::vector<std::uint8_t> out(A::RecordOffset(records.size()));
  protocol::Put<A::Count>(out, announced);
  std::size_t i = 0;
  for (const WireRecord& w : records) {
    const auto r = std::span(out).subspan(A::RecordOffset(i++), R::kSize);
    protocol::Put<R::Kind>(r, w.kind);
    protocol::Put<R::Flags>(r, w.flags);
    protocol::Put<R::Time>(r, w.time);
    protocol::Put<R::Length>(r, w.length);
    // The identifier is stored big-endian, apart from the fields written through Put.
    protocol::StoreBe32(r.data() + R::kIdOffset, w.id);
    std::copy(w.data.begin(), w.data.end(), r.begin() + R::kDataOffset);
  }
  return out;
}

inline std::vector<std::uint8_t> AnswerOf(std::initializer_list<WireRecord> records) {
  return AnswerOf(records, static_cast<std::uint32_t>(records.size()));
}

// Goes through RecordFromAnswer, so the result carries that function's own conversion.
inline RingRecord RingOf(const WireRecord& w) {
  return RecordFromAnswer(AnswerOf({w}), 0);
}

}  // namespace kodr::unit::test
