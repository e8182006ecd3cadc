// Framing of the board driver endpoint: one control request and its answer travel as
// frames on a stream connection (UNIX socket or TCP loopback), mirroring one device
// I/O control call. Layout (little-endian):
//
//   request  "KDRQ" u32 control code   u32 length  length bytes (the buffer)
//   answer   "KDRA" u32 success (0/1)  u32 length  length bytes (the buffer back)
//
// The first request on every connection is a hello (control code 0) whose 12-byte
// buffer carries the opener's handle token (u64) and process id (u32): connections with
// the same token belong to one open file handle, so the driver can clean up when the
// last of them closes. The hello is answered with success 1 and an empty buffer (0 when
// the driver refuses the connection). A failed call (success 0) is what DeviceIoControl returning
// false is on Windows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kodr::protocol::driver {

constexpr std::uint32_t kRequestMagic = 0x5152444B;  // "KDRQ"
constexpr std::uint32_t kAnswerMagic = 0x4152444B;   // "KDRA"
constexpr std::size_t kFrameHeaderSize = 12;
constexpr std::size_t kMaxFrameBuffer = 16384;
constexpr std::uint32_t kHelloCode = 0;
constexpr std::size_t kHelloSize = 12;

struct FrameHeader {
  std::uint32_t magic = 0;
  std::uint32_t word = 0;  // control code of a request, success flag of an answer
  std::uint32_t length = 0;
};

std::array<std::uint8_t, kFrameHeaderSize> EncodeHeader(const FrameHeader& header);
// nullopt when the magic is not `expectedMagic` or the length exceeds kMaxFrameBuffer.
std::optional<FrameHeader> DecodeHeader(std::span<const std::uint8_t> bytes,
                                        std::uint32_t expectedMagic);

std::vector<std::uint8_t> EncodeRequest(std::uint32_t code, std::span<const std::uint8_t> buffer);
std::vector<std::uint8_t> EncodeAnswer(bool success, std::span<const std::uint8_t> buffer);
// Puts the header in front of a buffer of `bufferSize` bytes that already stands in
// `frame` from kFrameHeaderSize on, so a frame is built where it is sent from; the whole
// frame. `frame` must hold kFrameHeaderSize + bufferSize bytes.
std::span<std::uint8_t> FrameAround(std::span<std::uint8_t> frame, std::uint32_t magic,
                                    std::uint32_t word, std::size_t bufferSize);

struct Hello {
  std::uint64_t token = 0;
  std::uint32_t processId = 0;
};
std::array<std::uint8_t, kHelloSize> EncodeHello(const Hello& hello);
std::optional<Hello> DecodeHello(std::span<const std::uint8_t> buffer);

// A device path may name the endpoint as a TCP address instead of a UNIX socket, so that
// a Windows build reaches the same simulator: "\\.\kodrsim\127.0.0.1:5100" (also with
// "\\?\", the form that the library's rewrite of "\??\" gives; "kodrsim" in any letter
// case). Every other path is a UNIX socket path, or a real device on Windows.
struct TcpDevicePath {
  std::array<std::uint8_t, 4> address{};  // first octet first
  std::uint16_t port = 0;
};
// nullopt unless the whole path is of the TCP form with a dotted IPv4 address and a
// port from 1 to 65535.
std::optional<TcpDevicePath> ParseTcpDevicePath(std::string_view path);
std::string FormatTcpDevicePath(const TcpDevicePath& endpoint);

}  // namespace kodr::protocol::driver
