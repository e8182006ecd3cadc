/*
 * Packs the request and answer headers into fixed little-endian byte arrays and checks and unpacks
 * them again. The decoders read the header alone, so a span that already holds payload is fine,
 * and the length they return is bounded by kMaxTransfer before a caller sizes a read with it.
 */
#include "protocol/rnx_frame.h"

#include "protocol/bytes.h"

namespace kodr::protocol::rnx {

std::array<std::uint8_t, kRequestHeaderSize> EncodeRequestHeader(const RequestHeader& h) {
  // Zero-filled because bytes 6 and 7 are never written below and must go out as 0.
  std::array<std::uint8_t, kRequestHeaderSize> out{};
  PutLe32(out, 0, kRequestMagic);
  PutLe16(out, 4, static_cast<std::uint16_t>(h.operation));
  PutLe32(out, 8, h.address);
  PutLe32(out, 12, h.length);
  return out;
}

std::optional<RequestHeader> DecodeRequestHeader(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kRequestHeaderSize || Le32(bytes, 0) != kRequestMagic) return std::nullopt;
  const std::uint16_t op = Le16(bytes, 4);
  if (op != static_cast<std::uint16_t>(Operation::kRead) &&
      op != static_cast<std::uint16_t>(Operation::kWrite)) {
    return std::nullopt;
  }
  RequestHeader h{static_cast<Operation>(op), Le32(bytes, 8), Le32(bytes, 12)};
  // A length of exactly kMaxTransfer passes, and so does 0.
  if (h.length > kMaxTransfer) return std::nullopt;
  return h;
}

std::array<std::uint8_t, kAnswerHeaderSize> EncodeAnswerHeader(const AnswerHeader& h) {
  std::array<std::uint8_t, kAnswerHeaderSize> out{};
  PutLe32(out, 0, kAnswerMagic);
  PutLe16(out, 4, h.result);
  PutLe32(out, 8, h.length);
  return out;
}

std::optional<AnswerHeader> DecodeAnswerHeader(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kAnswerHeaderSize || Le32(bytes, 0) != kAnswerMagic) return std::nullopt;
  AnswerHeader h{Le16(bytes, 4), Le32(bytes, 8)};
  if (h.length > kMaxTransfer) return std::nullopt;
  return h;
}

}  // namespace kodr::protocol::rnx
