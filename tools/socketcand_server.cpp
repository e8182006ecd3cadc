#include "tools/socketcand_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <stdexcept>
#include <thread>

#include "tools/socketcand_text.h"

namespace kodr::tools {

namespace {

constexpr int kPollMs = 200;
constexpr auto kHealthInterval = std::chrono::seconds(1);
// socketcand clients expect a beacon at least every 3 seconds.
constexpr auto kBeaconInterval = std::chrono::seconds(2);
constexpr std::size_t kMaxClients = 64;
// Replies waiting for one client: past this, its reader waits for its writer.
constexpr std::size_t kMaxReplies = 64;
// How long a closing client's last messages may take to go out.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kReadChunk = 4096;
constexpr int kSendBuffer = 64 * 1024;
constexpr std::size_t kSendBatch = 16 * 1024;

void Log(const std::string& text) {
  std::fprintf(stderr, "kodr-socketcand: %s\n", text.c_str());
}

}  // namespace

// One TCP client: its reader thread takes commands, its writer thread sends what is
// queued. Frames wait in a bounded backlog; replies in a small one that the reader
// waits on, so a client that never reads holds up only itself.
class SocketcandServer::Client {
 public:
  Client(SocketcandServer& server, platform::Socket socket, unsigned number)
      : server_(server), socket_(std::move(socket)), number_(number) {
    Reply(std::string(socketcand::kHello));
    writer_ = std::thread([this] { Write(); });
    reader_ = std::thread([this] { Read(); });
  }

  ~Client() {
    Close();
    reader_.join();
    writer_.join();
  }

  // Ends the connection now, whatever is queued.
  void Close() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      changed_.notify_all();
    }
    socket_.Shutdown();
  }

  bool Finished() const { return finished_ == 2; }

  // From the notification thread or another client's reader: never waits for this client.
  void Offer(std::size_t channel, const std::vector<std::string>& frames) {
    std::lock_guard lock(mutex_);
    if (closing_ || ending_ || !raw_ || channel_ != channel) return;
    for (const std::string& frame : frames) {
      if (frames_.size() >= server_.options_.backlog) {
        if (lost_++ == lostLogged_) {
          Log(Name() + " reads too slowly: it loses frames");
        }
        continue;
      }
      frames_.push_back(frame);
    }
    changed_.notify_all();
  }

 private:
  std::string Name() const {
    return "client " + std::to_string(number_) +
           (channel_ ? " of " + server_.feed_.name(*channel_) : std::string());
  }

  // Waits while the reply backlog is full; false once the client is closing.
  bool Reply(std::string text) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closing_ || replies_.size() < kMaxReplies; });
    if (closing_) return false;
    replies_.push_back(std::move(text));
    changed_.notify_all();
    return true;
  }

  // The last message, sent before the connection ends.
  void Fail(const std::string& why) {
    Log(Name() + ": " + why);
    Reply(socketcand::ErrorMessage(why));
    Linger();
  }

  // Takes no more frames and lets the writer send the replies, for a little while, then
  // ends the connection.
  void Linger() {
    std::unique_lock lock(mutex_);
    ending_ = true;
    frames_.clear();
    changed_.wait_for(lock, kLingerTime,
                      [&] { return closing_ || (replies_.empty() && !sending_); });
    lock.unlock();
    Close();
  }

  void Read() {
    socketcand::Splitter splitter;
    std::vector<std::uint8_t> buffer(kReadChunk);
    bool open = true;
    while (open && !Closing()) {
      const auto ready = socket_.WaitReadable(kPollMs);
      if (ready == platform::Readiness::kTimeout) continue;
      const long n = ready == platform::Readiness::kReady ? socket_.Receive(buffer) : -1;
      if (n <= 0) break;
      splitter.Feed(std::span(buffer).first(static_cast<std::size_t>(n)));
      for (auto piece = splitter.Next(); open && piece.kind != piece.kNone;
           piece = splitter.Next()) {
        if (piece.kind == piece.kBroken) {
          Fail(piece.text);
          open = false;
          break;
        }
        open = Handle(piece.text);
      }
    }
    if (open) Linger();
    {
      std::lock_guard lock(mutex_);
      if (lost_ != 0) Log(Name() + " lost " + std::to_string(lost_) + " frames in all");
    }
    Log(Name() + " disconnected");
    ++finished_;
  }

  bool Closing() {
    std::lock_guard lock(mutex_);
    return closing_;
  }

  // False when the connection is to end.
  bool Handle(const std::string& message) {
    const auto parsed = socketcand::ParseCommand(message);
    if (const auto* e = std::get_if<ParseError>(&parsed)) {
      Fail(e->message);
      return false;
    }
    const auto& command = std::get<socketcand::Command>(parsed);
    if (std::holds_alternative<socketcand::Echo>(command)) {
      return Reply(std::string(socketcand::kEcho));
    }
    if (const auto* open = std::get_if<socketcand::Open>(&command)) {
      const auto channel = server_.FindBus(open->bus);
      if (channel_ || !channel) {
        Fail(channel_ ? "a bus is open already" : "no bus " + open->bus + " here");
        return false;
      }
      {
        std::lock_guard lock(mutex_);
        channel_ = channel;
      }
      Log(Name() + " opened");
      return Reply(std::string(socketcand::kOk));
    }
    if (!channel_) {
      Fail("open a bus first");
      return false;
    }
    if (const auto* send = std::get_if<socketcand::Send>(&command)) {
      try {
        server_.feed_.connection(*channel_).Transmit(send->frame);
      } catch (const Refused& e) {
        return Reply(socketcand::ErrorMessage(e.what()));
      }
      server_.Deliver(*channel_, {{send->frame, WallNow()}}, this);
      return true;
    }
    // Raw mode delivers every frame; the broadcast manager's mode delivers none here, as
    // its subscriptions are not offered.
    {
      std::lock_guard lock(mutex_);
      raw_ = std::holds_alternative<socketcand::RawMode>(command);
      // A mode switch starts the backlog afresh, after the reply.
      frames_.clear();
    }
    return Reply(std::string(socketcand::kOk));
  }

  void Write() {
    for (;;) {
      std::string text;
      {
        std::unique_lock lock(mutex_);
        sending_ = false;
        changed_.notify_all();
        changed_.wait(lock, [&] { return closing_ || !replies_.empty() || !frames_.empty(); });
        if (closing_) break;
        // Replies go first, so that a frame never comes between a command and its answer,
        // and in a send of their own: python-can's client reads "< ok >" with one receive
        // and takes anything more in it for a wrong answer. Frames that wait go out
        // together, as one send rather than one per frame.
        auto& queue = replies_.empty() ? frames_ : replies_;
        while (!queue.empty() && text.size() < kSendBatch) {
          text += queue.front();
          queue.pop_front();
        }
        if (lost_ != lostLogged_ && frames_.empty()) {
          Log(Name() + " caught up after losing " + std::to_string(lost_ - lostLogged_) +
              " frames");
          lostLogged_ = lost_;
        }
        sending_ = true;
      }
      if (!socket_.SendAll(
              std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))) {
        break;
      }
    }
    Close();
    ++finished_;
  }

  SocketcandServer& server_;
  platform::Socket socket_;
  const unsigned number_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> replies_;
  std::deque<std::string> frames_;
  bool closing_ = false;
  bool ending_ = false;   // after an error or the peer's close: replies only
  bool sending_ = false;  // the writer has taken a message that is not out yet
  bool raw_ = false;
  std::optional<std::size_t> channel_;  // written by the reader under the mutex
  std::uint64_t lost_ = 0;
  std::uint64_t lostLogged_ = 0;
  std::atomic<int> finished_{0};
  std::thread writer_;
  std::thread reader_;
};

SocketcandServer::SocketcandServer(const SocketcandOptions& options, platform::Socket listener)
    : options_(options),
      listener_(std::move(listener)),
      feed_(
          options.channels,
          [this](std::size_t channel, const std::vector<Stamped>& batch) {
            Deliver(channel, batch, nullptr);
          },
          [this](const Refused& refusal) {
            std::lock_guard lock(failureMutex_);
            if (failure_.empty()) failure_ = refusal.what();
            failed_ = true;
          }) {}

SocketcandServer::~SocketcandServer() {
  Reap(true);
}

void SocketcandServer::Start() {
  // A client that is gone before its accept must not hold up the loop.
  listener_.SetNonBlocking(true);
  feed_.Start();
  if (options_.beacon) {
    beacon_ = platform::Socket::Udp();
    const auto bound = listener_.LocalEndpoint();
    if (!beacon_ || !beacon_->SetBroadcast() || !bound) {
      throw std::runtime_error("cannot send the beacon to " + options_.beacon->Text());
    }
    std::vector<std::string> buses;
    for (std::size_t i = 0; i < feed_.size(); ++i) buses.push_back(feed_.name(i));
    beaconText_ = socketcand::Beacon("can://" + bound->Text(), buses);
  }
}

void SocketcandServer::SendBeacon() {
  // A beacon that does not go out (no route, say) is tried again next time.
  beacon_->SendTo(
      std::span(reinterpret_cast<const std::uint8_t*>(beaconText_.data()), beaconText_.size()),
      *options_.beacon);
}

std::string SocketcandServer::Run(StopRequest& stop) {
  auto lastHealth = std::chrono::steady_clock::now();
  auto lastBeacon = lastHealth - kBeaconInterval;
  while (!stop.Requested() && !failed_) {
    if (beacon_ && std::chrono::steady_clock::now() >= lastBeacon + kBeaconInterval) {
      SendBeacon();
      lastBeacon = std::chrono::steady_clock::now();
    }
    if (listener_.WaitReadable(kPollMs) == platform::Readiness::kReady) Accept();
    Reap(false);
    if (std::chrono::steady_clock::now() >= lastHealth + kHealthInterval) {
      feed_.CheckHealth();
      lastHealth = std::chrono::steady_clock::now();
    }
  }
  std::lock_guard lock(failureMutex_);
  return failure_;
}

void SocketcandServer::Accept() {
  auto socket = listener_.Accept();
  // Some systems hand on the listener's non-blocking mode.
  if (!socket || !socket->SetNonBlocking(false)) return;
  socket->SetNoDelay();
  // The backlog is what bounds a slow client, not a send buffer the system grows to
  // megabytes.
  socket->SetSendBuffer(kSendBuffer);
  std::lock_guard lock(clientsMutex_);
  if (clients_.size() >= kMaxClients) {
    const std::string refusal = socketcand::ErrorMessage("too many clients");
    socket->SendAll(
        std::span(reinterpret_cast<const std::uint8_t*>(refusal.data()), refusal.size()));
    Log("refused a client: " + std::to_string(kMaxClients) + " are connected");
    return;
  }
  const unsigned number = nextNumber_++;
  Log("client " + std::to_string(number) + " connected");
  clients_.push_back(std::make_unique<Client>(*this, std::move(*socket), number));
}

void SocketcandServer::Reap(bool all) {
  std::list<std::unique_ptr<Client>> ended;
  {
    std::lock_guard lock(clientsMutex_);
    for (auto it = clients_.begin(); it != clients_.end();) {
      if (all || (*it)->Finished()) {
        ended.push_back(std::move(*it));
        it = clients_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined outside the lock: a closing client's reader may be delivering a frame.
  for (auto& client : ended) client->Close();
  ended.clear();
}

void SocketcandServer::Deliver(std::size_t channel, const std::vector<Stamped>& batch,
                               const Client* from) {
  std::vector<std::string> frames;
  frames.reserve(batch.size());
  for (const Stamped& s : batch) frames.push_back(socketcand::FrameMessage(s.frame, s.stamp));
  std::lock_guard lock(clientsMutex_);
  for (auto& client : clients_) {
    if (client.get() != from) client->Offer(channel, frames);
  }
}

std::optional<std::size_t> SocketcandServer::FindBus(std::string_view name) const {
  for (std::size_t i = 0; i < feed_.size(); ++i) {
    if (feed_.name(i) == name) return i;
  }
  return std::nullopt;
}

}  // namespace kodr::tools
