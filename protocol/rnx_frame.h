// The transport library's protocol to a unit's address-space port (TCP, the registry's
// Port value). One request, one answer; little-endian:
//
//   request  "RNXQ" u16 operation (1 read, 2 write) u16 0  u32 address  u32 length
//            then, for a write, length data bytes
//   answer   "RNXA" u16 result (0, or a transport result code) u16 0  u32 length
//            then, for a successful read, length data bytes
//
// Lengths are bounded by kMaxTransfer on both sides.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kodr::protocol::rnx {

constexpr std::uint32_t kRequestMagic = 0x51584E52;  // "RNXQ"
constexpr std::uint32_t kAnswerMagic = 0x41584E52;   // "RNXA"
constexpr std::size_t kRequestHeaderSize = 16;
constexpr std::size_t kAnswerHeaderSize = 12;
constexpr std::size_t kMaxTransfer = 65536;

enum class Operation : std::uint16_t { kRead = 1, kWrite = 2 };

// Transport result codes (the library reports them as 22000 + code).
enum Result : std::uint16_t {
  kOk = 0,
  kAccess = 0,
  kAccessViolation = 1,
  kArea = 2,
  kAccessSize = 3,
  kParameter = 4,
  kLength = 5,
  kResources = 6,
  kTimeout = 16,
  kHandle = 17,
  kClose = 18,
  kNoDevice = 65,
};

struct RequestHeader {
  Operation operation = Operation::kRead;
  std::uint32_t address = 0;
  std::uint32_t length = 0;
};

struct AnswerHeader {
  std::uint16_t result = 0;
  std::uint32_t length = 0;
};

std::array<std::uint8_t, kRequestHeaderSize> EncodeRequestHeader(const RequestHeader& h);
// nullopt for a wrong magic, an unknown operation or a length above kMaxTransfer.
std::optional<RequestHeader> DecodeRequestHeader(std::span<const std::uint8_t> bytes);

std::array<std::uint8_t, kAnswerHeaderSize> EncodeAnswerHeader(const AnswerHeader& h);
std::optional<AnswerHeader> DecodeAnswerHeader(std::span<const std::uint8_t> bytes);

}  // namespace kodr::protocol::rnx
