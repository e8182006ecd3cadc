// A driver endpoint that accepts every open and answers each request with its buffer
// unchanged and result 0: enough for a board to be present. A test or fuzz target may
// answer requests its own way instead.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "protocol/driver_frame.h"

namespace kodr::test {

class FakeDriver {
 public:
  // The bytes to send back for one request (hellos aside): a whole answer frame, or
  // anything else (nothing, a piece of a frame) after which the connection is closed.
  using Answerer = std::function<std::vector<std::uint8_t>(std::uint32_t code,
                                                           std::span<const std::uint8_t> buffer)>;

  static std::vector<std::uint8_t> Echo(std::uint32_t, std::span<const std::uint8_t> buffer) {
    return protocol::driver::EncodeAnswer(true, buffer);
  }

  explicit FakeDriver(const std::string& path, Answerer answer = Echo)
      : listener_(*platform::Socket::ListenUnix(path)), answer_(std::move(answer)) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeDriver() {
    stop_ = true;
    listener_.Shutdown();
    thread_.join();
    for (auto& c : clients_) c.thread.join();
  }
  FakeDriver(const FakeDriver&) = delete;
  FakeDriver& operator=(const FakeDriver&) = delete;

 private:
  struct Client {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void Serve() {
    while (!stop_) {
      if (listener_.WaitReadable(50) != platform::Readiness::kReady) continue;
      auto conn = listener_.Accept();
      if (!conn) continue;
      // Connections come and go for as long as the driver runs; their threads are
      // joined as they end rather than piling up.
      clients_.remove_if([](Client& c) {
        if (!*c.done) return false;
        c.thread.join();
        return true;
      });
      auto done = std::make_shared<std::atomic<bool>>(false);
      clients_.push_back({std::thread([this, done, c = std::move(*conn)]() mutable {
                            Answer(c);
                            *done = true;
                          }),
                          done});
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
      const auto answer =
          h->word == frame::kHelloCode ? frame::EncodeAnswer(true, {}) : answer_(h->word, buffer);
      if (!conn.SendAll(answer) || !WholeFrame(answer)) return;
    }
  }

  static bool WholeFrame(std::span<const std::uint8_t> bytes) {
    namespace frame = protocol::driver;
    const auto h = frame::DecodeHeader(bytes, frame::kAnswerMagic);
    return h && bytes.size() == frame::kFrameHeaderSize + h->length;
  }

  platform::Socket listener_;
  Answerer answer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::list<Client> clients_;
};

}  // namespace kodr::test
