/*
 * Builds and reads the byte frames that carry control requests, their answers and the opening
 * hello. Requests and answers share one path: the buffer is copied behind room for a header, then
 * FrameAround writes the header in front of it. A hello is encoded separately as a plain buffer,
 * which still has to be wrapped as a request.
 */
#include "protocol/driver_frame.h"

#include <algorithm>

#include "protocol/bytes.h"

namespace kodr::protocol::driver {

std::array<std::uint8_t, kFrameHeaderSize> EncodeHeader(const FrameHeader& header) {
  std::array<std::uint8_t, kFrameHeaderSize> out{};
  PutLe32(out, 0, header.magic);
  PutLe32(out, 4, header.word);
  PutLe32(out, 8, header.length);
  return out;
}

std::optional<FrameHeader> DecodeHeader(std::span<const std::uint8_t> bytes,
                                        std::uint32_t expectedMagic) {
  if (bytes.size() < kFrameHeaderSize) return std::nullopt;
  FrameHeader h{Le32(bytes, 0), Le32(bytes, 4), Le32(bytes, 8)};
  // Only the header needs to have arrived: the length is checked against the cap, not against the
  // bytes present, so a reader can decode it first and then learn how much follows.
  if (h.magic != expectedMagic || h.length > kMaxFrameBuffer) return std::nullopt;
  return h;
}

std::span<std::uint8_t> FrameAround(std::span<std::uint8_t> frame, std::uint32_t magic,
                                    std::uint32_t word, std::size_t bufferSize) {
  const auto head = EncodeHeader({magic, word, static_cast<std::uint32_t>(bufferSize)});
  std::copy(head.begin(), head.end(), frame.begin());
  return frame.first(kFrameHeaderSize + bufferSize);
}

namespace {
std::vector<std::uint8_t> Encode(std::uint32_t magic, std::uint32_t word,
                                 std::span<const std::uint8_t> buffer) {
  // An 8-byte buffer gives a 20-byte frame, with the buffer starting at byte 12.
  std::vector<std::uint8_t> out(kFrameHeaderSize + buffer.size());
  std::copy(buffer.begin(), buffer.end(), out.begin() + kFrameHeaderSize);
  FrameAround(out, magic, word, buffer.size());
  return out;
}
}  // namespace

std::vector<std::uint8_t> EncodeRequest(std::uint32_t code, std::span<const std::uint8_t> buffer) {
  return Encode(kRequestMagic, code, buffer);
}

std::vector<std::uint8_t> EncodeAnswer(bool success, std::span<const std::uint8_t> buffer) {
  return Encode(kAnswerMagic, success ? 1u : 0u, buffer);
}

std::array<std::uint8_t, kHelloSize> EncodeHello(const Hello& hello) {
  std::array<std::uint8_t, kHelloSize> out{};
  PutLe64(out, 0, hello.token);
  PutLe32(out, 8, hello.processId);
  return out;
}

std::optional<Hello> DecodeHello(std::span<const std::uint8_t> buffer) {
  // The size must match exactly; a longer buffer is refused as well as a shorter one.
  if (buffer.size() != kHelloSize) return std::nullopt;
  return Hello{Le64(buffer, 0), Le32(buffer, 8)};
}

}  // namespace kodr::protocol::driver
