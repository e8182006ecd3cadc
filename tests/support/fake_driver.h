// A driver endpoint that accepts every open and answers each request with its buffer
// unchanged and result 0: enough for a board to be present.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "protocol/driver_frame.h"

namespace kodr::test {

class FakeDriver {
 public:
  explicit FakeDriver(const std::string& path) : listener_(*platform::Socket::ListenUnix(path)) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeDriver() {
    stop_ = true;
    listener_.Shutdown();
    thread_.join();
    for (auto& t : clients_) t.join();
  }
  FakeDriver(const FakeDriver&) = delete;
  FakeDriver& operator=(const FakeDriver&) = delete;

 private:
  void Serve() {
    while (!stop_) {
      if (listener_.WaitReadable(50) != platform::Readiness::kReady) continue;
      auto conn = listener_.Accept();
      if (!conn) continue;
      clients_.emplace_back([this, c = std::move(*conn)]() mutable { Answer(c); });
    }
  }
  void Answer(platform::Socket& conn) {
    namespace frame = protocol::driver;
    while (!stop_) {
      if (conn.WaitReadable(50) != platform::Readiness::kReady) continue;
      std::uint8_t head[frame::kFrameHeaderSize];
      if (!conn.ReceiveAll(head, 1000)) return;
      auto h = frame::DecodeHeader(head, frame::kRequestMagic);
      if (!h) return;
      std::vector<std::uint8_t> buffer(h->length);
      if (!conn.ReceiveAll(buffer, 1000)) return;
      const bool hello = h->word == frame::kHelloCode;
      if (!conn.SendAll(frame::EncodeAnswer(true, hello ? std::vector<std::uint8_t>{} : buffer))) {
        return;
      }
    }
  }

  platform::Socket listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> clients_;
};

}  // namespace kodr::test
