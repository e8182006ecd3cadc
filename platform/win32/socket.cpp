// Winsock sockets, started once per process. Errors are translated here, at the edge:
// callers see the same results as on POSIX.
#include "platform/socket.h"

// Winsock's headers must come before windows.h (separate blocks keep that order).
#include <winsock2.h>

#include <afunix.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "platform/system.h"

namespace kodr::platform {

namespace {

// Started on first use and kept for the life of the process.
bool WinsockReady() {
  // A static local is initialized once even when several threads arrive together. A failed start
  // is remembered too, so later calls do not try again.
  static const bool ready = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

// The -1 of a closed socket widens to all ones, which is INVALID_SOCKET, so a Winsock call on it
// fails instead of reaching another socket.
SOCKET Native(int fd) {
  return static_cast<SOCKET>(fd);
}

// Winsock hands out kernel handle values, which keep their meaning in 32 bits.
int FromNative(SOCKET s) {
  return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

#include "platform/socket_addresses.inc"

// Returns -1 on failure. Only AF_INET names its protocol, UDP for datagrams and TCP otherwise;
// AF_UNIX takes 0, the family's default.
int NewSocket(int family, int type = SOCK_STREAM) {
  if (!WinsockReady()) return -1;
  const int protocol = family != AF_INET ? 0 : type == SOCK_DGRAM ? IPPROTO_UDP : IPPROTO_TCP;
  const SOCKET s = socket(family, type, protocol);
  if (s == INVALID_SOCKET) return -1;
  // Child processes must not keep the connection open.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return FromNative(s);
}

enum class Direction { kRead, kWrite };

// select on one socket; a failed connect shows in the exception set and counts as ready
// for writing, so the caller's next step reports it.
Readiness WaitFor(int fd, Direction direction, int timeoutMs) {
  if (fd < 0) return Readiness::kError;
  // The deadline is fixed once, so a retry after an interrupted select waits only for the time
  // that is left. A negative timeout does not use it and waits without limit.
  const std::uint64_t deadline =
      MonotonicMs() + static_cast<std::uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    // select overwrites the sets with its result, so they are filled afresh in each round. A
    // Winsock fd_set is a list of handles, not a bitmap, so a large handle value fits.
    fd_set wanted;
    fd_set failed;
    FD_ZERO(&wanted);
    FD_ZERO(&failed);
    FD_SET(Native(fd), &wanted);
    FD_SET(Native(fd), &failed);
    timeval tv{};
    timeval* limit = nullptr;
    if (timeoutMs >= 0) {
      const std::uint64_t now = MonotonicMs();
      const std::uint64_t left = now >= deadline ? 0 : deadline - now;
      // Splits milliseconds into seconds and microseconds: 2500 left gives 2 and 500000. With
      // nothing left both are 0, and select polls once without blocking.
      tv.tv_sec = static_cast<long>(left / 1000);
      tv.tv_usec = static_cast<long>(left % 1000 * 1000);
      limit = &tv;
    }
    // Winsock ignores the first argument, which is the highest descriptor plus one on POSIX.
    const int n = direction == Direction::kRead ? select(0, &wanted, nullptr, &failed, limit)
                                                : select(0, nullptr, &wanted, &failed, limit);
    if (n == SOCKET_ERROR) {
      if (WSAGetLastError() == WSAEINTR) continue;
      return Readiness::kError;
    }
    if (n == 0) return Readiness::kTimeout;
    return Readiness::kReady;
  }
}

// Reads the thread's last socket error, so it must follow the failed call before another Winsock
// call can replace that error.
bool WouldBlock() {
  const int e = WSAGetLastError();
  return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS;
}

}  // namespace

std::optional<Socket> Socket::Tcp() {
  const int fd = NewSocket(AF_INET);
  if (fd < 0) return std::nullopt;
  return Socket(fd);
}

std::optional<Socket> Socket::Udp() {
  const int fd = NewSocket(AF_INET, SOCK_DGRAM);
  if (fd < 0) return std::nullopt;
  return Socket(fd);
}

namespace {

// One text per thread, so listens that fail on different threads do not overwrite each other's
// reason. Both listen functions clear it first, so that no older reason is left behind.
thread_local std::string listenFailure;

// Records the socket error as the reason the listen failed.
std::optional<Socket> ListenFailed() {
  // Read before anything else, since further socket calls may change it; callers therefore return
  // through here directly after the call that failed.
  const int error = WSAGetLastError();
  switch (error) {
    case WSAEADDRINUSE:
      listenFailure = "Address already in use";
      break;
    case WSAEADDRNOTAVAIL:
      listenFailure = "Cannot assign requested address";
      break;
    case WSAEACCES:
      listenFailure = "Permission denied";
      break;
    default:
      listenFailure = "socket error " + std::to_string(error);
  }
  return std::nullopt;
}

}  // namespace

std::string LastListenFailure() {
  return listenFailure;
}

std::optional<Socket> Socket::ListenTcp(const Ipv4Endpoint& endpoint, int backlog) {
  listenFailure.clear();
  auto s = Tcp();
  if (!s) return ListenFailed();
  // No SO_REUSEADDR here: on Windows it lets a second listener take the port.
  const sockaddr_in sa = ToSockaddr(endpoint);
  if (bind(Native(s->fd_), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    return ListenFailed();
  }
  if (listen(Native(s->fd_), backlog) != 0) return ListenFailed();
  return s;
}

std::optional<Socket> Socket::ListenUnix(const std::string& path, int backlog) {
  listenFailure.clear();
  sockaddr_un sa{};
  if (!UnixAddress(path, sa)) return std::nullopt;
  const int fd = NewSocket(AF_UNIX);
  if (fd < 0) return std::nullopt;
  Socket s(fd);
  const auto* address = reinterpret_cast<const sockaddr*>(&sa);
  if (bind(Native(fd), address, sizeof sa) != 0) {
    // A socket file (a reparse point) that refuses connections has lost its listener.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    const bool socketFile =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // The order matters: a path that is no socket file is left alone, and so is one whose listener
    // still answers within a second. Only then is the file deleted and the bind tried once more on
    // the same socket.
    if (!socketFile || ConnectUnix(path, 1000) || !DeleteFileA(path.c_str()) ||
        bind(Native(fd), address, sizeof sa) != 0) {
      return std::nullopt;
    }
  }
  if (listen(Native(fd), backlog) != 0) return ListenFailed();
  return s;
}

std::optional<Socket> Socket::ConnectUnix(const std::string& path, int timeoutMs) {
  sockaddr_un sa{};
  if (!UnixAddress(path, sa)) return std::nullopt;
  const int fd = NewSocket(AF_UNIX);
  if (fd < 0) return std::nullopt;
  Socket s(fd);
  // Non-blocking only while connecting, so that the wait can be bounded by timeoutMs; the socket
  // handed back is blocking again.
  if (!s.SetNonBlocking(true)) return std::nullopt;
  if (connect(Native(fd), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    if (!WouldBlock() || WaitFor(fd, Direction::kWrite, timeoutMs) != Readiness::kReady) {
      return std::nullopt;
    }
    // Ready for writing also covers a failed connect, so SO_ERROR decides: 0 means connected.
    int error = 0;
    int len = sizeof error;
    if (getsockopt(Native(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) != 0 ||
        error != 0) {
      return std::nullopt;
    }
  }
  if (!s.SetNonBlocking(false)) return std::nullopt;
  return s;
}

bool Socket::SetNoDelay() {
  const BOOL on = TRUE;
  return setsockopt(Native(fd_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                    sizeof on) == 0;
}

bool Socket::SetReuseAddress() {
  const BOOL on = TRUE;
  return setsockopt(Native(fd_), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on),
                    sizeof on) == 0;
}

// Without this option, sending to a broadcast address is refused.
bool Socket::SetBroadcast() {
  const BOOL on = TRUE;
  return setsockopt(Native(fd_), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on),
                    sizeof on) == 0;
}

bool Socket::SetSendBuffer(int bytes) {
  return setsockopt(Native(fd_), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes),
                    sizeof bytes) == 0;
}

// Winsock takes these timeouts as a DWORD of milliseconds, not as a timeval; 0 means no limit.
// Both options are attempted even when the first fails, and the result is true only if both were
// set.
bool Socket::SetTimeouts(std::uint32_t ms) {
  const DWORD value = ms;
  const auto* bytes = reinterpret_cast<const char*>(&value);
  const bool r = setsockopt(Native(fd_), SOL_SOCKET, SO_RCVTIMEO, bytes, sizeof value) == 0;
  const bool s = setsockopt(Native(fd_), SOL_SOCKET, SO_SNDTIMEO, bytes, sizeof value) == 0;
  return r && s;
}

bool Socket::SetNonBlocking(bool on) {
  u_long mode = on ? 1 : 0;
  return ioctlsocket(Native(fd_), FIONBIO, &mode) == 0;
}

bool Socket::Bind(const Ipv4Endpoint& endpoint) {
  const sockaddr_in sa = ToSockaddr(endpoint);
  return bind(Native(fd_), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

// After success the socket stays non-blocking, unlike one from ConnectUnix. Send copes by waiting
// for room, but Receive returns -1 when nothing has arrived, so wait for data first or use
// ReceiveWithin.
bool Socket::ConnectWithTimeout(const Ipv4Endpoint& endpoint, int timeoutMs) {
  if (!SetNonBlocking(true)) return false;
  const sockaddr_in sa = ToSockaddr(endpoint);
  if (connect(Native(fd_), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return true;
  if (!WouldBlock()) {
    SetNonBlocking(false);
    return false;
  }
  if (WaitFor(fd_, Direction::kWrite, timeoutMs) != Readiness::kReady) return false;
  // As in ConnectUnix, being ready does not yet mean being connected; the pending socket error
  // tells.
  int error = 0;
  int len = sizeof error;
  return getsockopt(Native(fd_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) ==
             0 &&
         error == 0;
}

std::optional<Ipv4Endpoint> Socket::LocalEndpoint() const {
  sockaddr_in sa{};
  int len = sizeof sa;
  if (getsockname(Native(fd_), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return std::nullopt;
  const std::uint32_t a = ntohl(sa.sin_addr.s_addr);
  return Ipv4Endpoint{{static_cast<std::uint8_t>(a >> 24), static_cast<std::uint8_t>(a >> 16),
                       static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a)},
                      ntohs(sa.sin_port)};
}

std::optional<Socket> Socket::Accept() {
  const SOCKET s = accept(Native(fd_), nullptr, nullptr);
  if (s == INVALID_SOCKET) return std::nullopt;
  // An accepted socket does not come through NewSocket, so its handle is kept from child processes
  // here.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return Socket(FromNative(s));
}

Readiness Socket::WaitReadable(int timeoutMs) const {
  return WaitFor(fd_, Direction::kRead, timeoutMs);
}

Readiness Socket::WaitWritable(int timeoutMs) const {
  return WaitFor(fd_, Direction::kWrite, timeoutMs);
}

// Returns the bytes taken, which may be fewer than given, so the caller must send the rest. A full
// buffer is waited on for up to a second after each of two attempts, then the result is -1.
long Socket::Send(std::span<const std::uint8_t> bytes) {
  // Winsock takes the length as an int, so one call offers at most 1 GiB.
  const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30));
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int n = send(Native(fd_), reinterpret_cast<const char*>(bytes.data()), size, 0);
    if (n >= 0) return n;
    if (!WouldBlock()) return -1;
    if (WaitWritable(1000) != Readiness::kReady) return -1;
  }
  return -1;
}

// A datagram goes whole or counts as failed. More than 65536 bytes are cut for the call, and the
// comparison with the full size then returns false.
bool Socket::SendTo(std::span<const std::uint8_t> bytes, const Ipv4Endpoint& endpoint) {
  const sockaddr_in sa = ToSockaddr(endpoint);
  const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 16));
  const int n = sendto(Native(fd_), reinterpret_cast<const char*>(bytes.data()), size, 0,
                       reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  return n >= 0 && static_cast<std::size_t>(n) == bytes.size();
}

// 0 means that a stream peer has closed its side, or that the span or datagram was empty; -1
// stands for every error, including no data yet on a non-blocking socket.
long Socket::Receive(std::span<std::uint8_t> bytes) {
  const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30));
  const int n = recv(Native(fd_), reinterpret_cast<char*>(bytes.data()), size, 0);
  return n < 0 ? -1 : n;
}

// A timeout also gives -1, so the caller cannot tell it from a failed receive.
long Socket::ReceiveWithin(std::span<std::uint8_t> bytes, int timeoutMs) {
  if (WaitReadable(timeoutMs) != Readiness::kReady) return -1;
  return Receive(bytes);
}

void Socket::Drain() {
  char scratch[1460];
  while (WaitReadable(0) == Readiness::kReady) {
    // A stream closed by its peer stays readable and yields 0 each time, so stopping at 0 keeps
    // the loop from spinning forever.
    if (recv(Native(fd_), scratch, sizeof scratch, 0) <= 0) return;
  }
}

// Ends both directions but keeps the handle, which Close must still release.
void Socket::Shutdown() {
  if (fd_ >= 0) shutdown(Native(fd_), SD_BOTH);
}

bool Socket::Close() {
  if (fd_ < 0) return true;
  const int fd = fd_;
  // Cleared before the handle is closed, so a second Close does nothing and returns true, even if
  // the first one failed.
  fd_ = -1;
  return closesocket(Native(fd)) == 0;
}

}  // namespace kodr::platform
