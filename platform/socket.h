// Stream sockets: IPv4 TCP for units, the transport protocol and the driver endpoint's
// TCP form, UNIX-domain for the driver endpoint; and IPv4 datagrams for announcements. Movable
// owners; Close reports its result. On Windows these are Winsock sockets, started once per process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace kodr::platform {

struct Ipv4Endpoint {
  std::array<std::uint8_t, 4> address{};  // first octet first
  std::uint16_t port = 0;
  std::uint32_t HostOrderAddress() const {
    return (std::uint32_t{address[0]} << 24) | (std::uint32_t{address[1]} << 16) |
           (std::uint32_t{address[2]} << 8) | address[3];
  }
  // "a.b.c.d" and "a.b.c.d:port", for messages and configuration.
  std::string AddressText() const;
  std::string Text() const;
};

enum class Readiness { kReady, kTimeout, kError };

// Why the last ListenTcp or ListenUnix of the calling thread failed, in the system's
// words ("Address already in use"); empty when it did not fail.
std::string LastListenFailure();

class Socket {
 public:
  Socket() = default;
  Socket(Socket&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)),
        nonBlocking_(other.nonBlocking_),
        receiveTimeoutMs_(other.receiveTimeoutMs_) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  static std::optional<Socket> Tcp();
  static std::optional<Socket> Udp();
  static std::optional<Socket> ListenTcp(const Ipv4Endpoint& endpoint, int backlog = 16);
  // Listens at `path`, readable and writable by the owner only. A socket file there that
  // nobody listens at any more is replaced; a listening one or any other file is left
  // alone and the call fails.
  static std::optional<Socket> ListenUnix(const std::string& path, int backlog = 16);
  // Connects within timeoutMs (-1: no limit), as a listener whose queue is full makes a
  // connect wait; the socket is left blocking.
  static std::optional<Socket> ConnectUnix(const std::string& path, int timeoutMs = -1);
  // Blocking TCP connect within timeoutMs; the socket is left blocking.
  static std::optional<Socket> ConnectTcp(const Ipv4Endpoint& endpoint, int timeoutMs);

  bool valid() const { return fd_ >= 0; }
  // For readiness waits inside the platform layer. On Windows the SOCKET, whose value
  // keeps its meaning in 32 bits as every kernel handle's does.
  int NativeHandle() const { return fd_; }

  bool SetNoDelay();
  bool SetReuseAddress();
  // Room the system keeps for unsent bytes; fixing it stops the system from growing it.
  bool SetSendBuffer(int bytes);
  // Lets datagrams go to broadcast addresses.
  bool SetBroadcast();
  // Limits each blocking send and receive to `ms` (0: no limit).
  bool SetTimeouts(std::uint32_t ms);
  bool SetNonBlocking(bool on);
  bool Bind(const Ipv4Endpoint& endpoint);
  // Non-blocking connect that waits up to timeoutMs; the socket stays non-blocking.
  bool ConnectWithTimeout(const Ipv4Endpoint& endpoint, int timeoutMs);
  std::optional<Ipv4Endpoint> LocalEndpoint() const;
  std::optional<Socket> Accept();

  // timeoutMs -1 waits without limit. A socket shut down or closed by the peer is
  // readable (a receive then gives 0).
  Readiness WaitReadable(int timeoutMs) const;
  Readiness WaitWritable(int timeoutMs) const;
  // Bytes sent, or -1. Waits up to a second for room on a non-blocking socket.
  long Send(std::span<const std::uint8_t> bytes);
  // Bytes received, 0 when the peer closed, -1 on error or when nothing is waiting on a
  // non-blocking socket.
  long Receive(std::span<std::uint8_t> bytes);
  // As Receive, once something has come within timeoutMs (-1: no limit); -1 also when
  // nothing came in time. Where the system lets a blocking receive carry its own bound,
  // a blocking socket waits in the receive itself, without a readiness wait before it;
  // the bound then holds to within a millisecond.
  long ReceiveWithin(std::span<std::uint8_t> bytes, int timeoutMs);
  // Sends everything or fails. With timeoutMs >= 0 the whole send must end within it,
  // which only a non-blocking socket can promise.
  bool SendAll(std::span<const std::uint8_t> bytes, int timeoutMs = -1);
  // One datagram, whole or not at all.
  bool SendTo(std::span<const std::uint8_t> bytes, const Ipv4Endpoint& endpoint);
  // Receives exactly bytes.size() bytes within timeoutMs in all (-1: no limit), however
  // the peer divides them.
  bool ReceiveAll(std::span<std::uint8_t> bytes, int timeoutMs);
  // Discards whatever can be read without waiting.
  void Drain();
  // Ends both directions; wakes any thread waiting on the socket.
  void Shutdown();
  bool Close();

 private:
  explicit Socket(int fd) : fd_(fd) {}
  int fd_ = -1;
  bool nonBlocking_ = false;
  // The receive time-out the system holds for the socket (0: none), so that a receive
  // with a bound sets it only when the bound has moved away from it.
  std::uint32_t receiveTimeoutMs_ = 0;
};

}  // namespace kodr::platform
