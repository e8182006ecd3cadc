#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/deadline.h"
#include "platform/system.h"

namespace kodr::platform {

namespace {

#include "platform/socket_addresses.inc"

Readiness WaitFor(int fd, short events, int timeoutMs) {
  if (fd < 0) return Readiness::kError;
  const std::uint64_t deadline =
      MonotonicMs() + static_cast<std::uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      const std::uint64_t now = MonotonicMs();
      wait = now >= deadline ? 0 : static_cast<int>(deadline - now);
    }
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, wait);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Readiness::kError;
    if (n == 0) return Readiness::kTimeout;
    if ((p.revents & POLLNVAL) != 0) return Readiness::kError;
    // A hung-up or failed socket counts as ready: the next call reports what happened.
    return Readiness::kReady;
  }
}

}  // namespace

std::optional<Socket> Socket::Tcp() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  return Socket(fd);
}

std::optional<Socket> Socket::Udp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  return Socket(fd);
}

namespace {

thread_local std::string listenFailure;

// Records errno's text as the reason the listen failed.
std::optional<Socket> ListenFailed() {
  listenFailure = std::strerror(errno);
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
  s->SetReuseAddress();
  const sockaddr_in sa = ToSockaddr(endpoint);
  if (::bind(s->fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    return ListenFailed();
  }
  if (::listen(s->fd_, backlog) != 0) return ListenFailed();
  return s;
}

namespace {

// A socket file whose listener has gone: connecting to it is refused.
bool StaleSocketFile(const sockaddr_un& sa) {
  struct stat st {};
  if (::lstat(sa.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const bool refused = ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 &&
                       errno == ECONNREFUSED;
  ::close(fd);
  return refused;
}

}  // namespace

std::optional<Socket> Socket::ListenUnix(const std::string& path, int backlog) {
  listenFailure.clear();
  sockaddr_un sa{};
  if (!UnixAddress(path, sa)) {
    listenFailure = "the path is too long for a socket";
    return std::nullopt;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ListenFailed();
  Socket s(fd);
  // Linux gives the socket file the mode of the socket's inode (less the umask, which
  // can only take bits away): owner only from the start, whatever the umask.
  ::fchmod(fd, 0600);
  const auto* address = reinterpret_cast<const sockaddr*>(&sa);
  if (::bind(fd, address, sizeof sa) != 0) {
    if (errno != EADDRINUSE || !StaleSocketFile(sa) || ::unlink(path.c_str()) != 0 ||
        ::bind(fd, address, sizeof sa) != 0) {
      return ListenFailed();
    }
  }
  // Where the inode's mode does not carry over.
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, backlog) != 0) return ListenFailed();
  return s;
}

std::optional<Socket> Socket::ConnectUnix(const std::string& path, int timeoutMs) {
  sockaddr_un sa{};
  if (!UnixAddress(path, sa)) return std::nullopt;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  Socket s(fd);
  // A connect that waits for room in the listener's queue gives up after the send
  // time-out (EAGAIN).
  if (timeoutMs >= 0 && !s.SetTimeouts(static_cast<std::uint32_t>(timeoutMs > 0 ? timeoutMs : 1))) {
    return std::nullopt;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return std::nullopt;
  if (timeoutMs >= 0 && !s.SetTimeouts(0)) return std::nullopt;
  return s;
}

bool Socket::SetNoDelay() {
  const int on = 1;
  return ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

bool Socket::SetReuseAddress() {
  const int on = 1;
  return ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

bool Socket::SetSendBuffer(int bytes) {
  return ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

bool Socket::SetBroadcast() {
  const int on = 1;
  return ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
}

namespace {

timeval TimeValue(std::uint32_t ms) {
  return {static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
}

}  // namespace

bool Socket::SetTimeouts(std::uint32_t ms) {
  const timeval tv = TimeValue(ms);
  const bool r = ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
  const bool s = ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
  if (r) receiveTimeoutMs_ = ms;
  return r && s;
}

bool Socket::SetNonBlocking(bool on) {
  const int flags = ::fcntl(fd_, F_GETFL, 0);
  if (flags < 0) return false;
  if (::fcntl(fd_, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) != 0) return false;
  nonBlocking_ = on;
  return true;
}

bool Socket::Bind(const Ipv4Endpoint& endpoint) {
  const sockaddr_in sa = ToSockaddr(endpoint);
  return ::bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

bool Socket::ConnectWithTimeout(const Ipv4Endpoint& endpoint, int timeoutMs) {
  if (!SetNonBlocking(true)) return false;
  const sockaddr_in sa = ToSockaddr(endpoint);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return true;
  if (errno != EINPROGRESS) {
    SetNonBlocking(false);
    return false;
  }
  if (WaitFor(fd_, POLLOUT, timeoutMs) != Readiness::kReady) return false;
  int error = 0;
  socklen_t len = sizeof error;
  return ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
}

std::optional<Ipv4Endpoint> Socket::LocalEndpoint() const {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return std::nullopt;
  const std::uint32_t a = ntohl(sa.sin_addr.s_addr);
  return Ipv4Endpoint{{static_cast<std::uint8_t>(a >> 24), static_cast<std::uint8_t>(a >> 16),
                       static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a)},
                      ntohs(sa.sin_port)};
}

std::optional<Socket> Socket::Accept() {
  for (;;) {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return Socket(fd);
    if (errno != EINTR) return std::nullopt;
  }
}

Readiness Socket::WaitReadable(int timeoutMs) const {
  return WaitFor(fd_, POLLIN, timeoutMs);
}

Readiness Socket::WaitWritable(int timeoutMs) const {
  return WaitFor(fd_, POLLOUT, timeoutMs);
}

long Socket::Send(std::span<const std::uint8_t> bytes) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (WaitWritable(1000) != Readiness::kReady) return -1;
  }
  return -1;
}

bool Socket::SendTo(std::span<const std::uint8_t> bytes, const Ipv4Endpoint& endpoint) {
  const sockaddr_in sa = ToSockaddr(endpoint);
  for (;;) {
    const ssize_t n = ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    if (n >= 0) return static_cast<std::size_t>(n) == bytes.size();
    if (errno != EINTR) return false;
  }
}

long Socket::Receive(std::span<std::uint8_t> bytes) {
  for (;;) {
    const ssize_t n = ::recv(fd_, bytes.data(), bytes.size(), 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -1;
  }
}

namespace {

// A wait longer than this may wake on the way to its bound: a receive time-out set for a
// long wait then serves the shorter ones that follow too.
constexpr std::uint32_t kLongWaitMs = 1000;

// Whether a receive time-out of `current` ms (0: none) serves a wait of `leftMs` (-1: no
// limit): it must end the wait in time, to within a millisecond, and not wake it again
// and again on the way.
bool TimeoutServes(std::uint32_t current, int leftMs) {
  if (leftMs < 0) return current == 0 || current >= kLongWaitMs;
  const auto left = static_cast<std::uint32_t>(leftMs);
  return current != 0 && current <= left + 1 && current >= std::min(left, kLongWaitMs) / 2;
}

}  // namespace

long Socket::ReceiveWithin(std::span<std::uint8_t> bytes, int timeoutMs) {
  if (nonBlocking_) {
    if (WaitReadable(timeoutMs) != Readiness::kReady) return -1;
    return Receive(bytes);
  }
  // A blocking receive waits itself, its time-out set only when the bound calls for
  // another one.
  const Deadline deadline(timeoutMs);
  for (;;) {
    const int left = deadline.Left();
    const int flags = left == 0 ? MSG_DONTWAIT : 0;
    if (left != 0 && !TimeoutServes(receiveTimeoutMs_, left)) {
      const std::uint32_t wanted = left < 0 ? 0 : static_cast<std::uint32_t>(left);
      const timeval tv = TimeValue(wanted);
      if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return -1;
      receiveTimeoutMs_ = wanted;
    }
    const ssize_t n = ::recv(fd_, bytes.data(), bytes.size(), flags);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || left == 0) return -1;
  }
}

void Socket::Drain() {
  std::uint8_t scratch[1460];
  // A receive that never waits finds out by itself whether anything is there.
  for (;;) {
    const ssize_t n = ::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    return;
  }
}

void Socket::Shutdown() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool Socket::Close() {
  if (fd_ < 0) return true;
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0;
}

}  // namespace kodr::platform
