#include "tools/socketcand_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <stdexcept>
#include <thread>

#include "tools/socketcand_jobs.h"
#include "tools/socketcand_text.h"

namespace kodr::tools {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

constexpr int kPollMs = 200;
constexpr auto kHealthInterval = std::chrono::seconds(1);
// socketcand clients expect a beacon at least every 3 seconds.
constexpr auto kBeaconInterval = std::chrono::seconds(2);
// Replies waiting for one client: past this, its reader waits for its writer.
constexpr std::size_t kMaxReplies = 64;
// How long a closing client's last messages may take to go out.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kReadChunk = 4096;
constexpr int kSendBuffer = 64 * 1024;
constexpr std::size_t kSendBatch = std::size_t{16} * 1024;

void Log(const std::string& text) {
  std::fprintf(stderr, "kodr-socketcand: %s\n", text.c_str());
}

}  // namespace

// A received frame, written once for all clients: `text` as raw mode shows it, CAN FD
// frames as fdframe; `plain` CAN FD frames as frame, for clients that read only that.
struct SocketcandServer::Outgoing {
  Frame frame;
  std::string text;
  std::string plain;
};

// One TCP client: its reader thread takes commands, its writer thread sends what is
// queued, its timer thread runs the broadcast manager's cyclic frames and throttles.
// Frames wait in a bounded backlog; replies in a small one that the reader waits on, so a
// client that never reads holds up only itself.
class SocketcandServer::Client {
 public:
  Client(SocketcandServer& server, platform::Socket socket, unsigned number)
      : server_(server),
        socket_(std::move(socket)),
        number_(number),
        connected_(std::chrono::steady_clock::now()) {
    Reply(std::string(socketcand::kHello));
    writer_ = std::thread([this] { Write(); });
    timer_ = std::thread([this] { RunTimers(); });
    reader_ = std::thread([this] { Read(); });
  }

  ~Client() {
    Close();
    reader_.join();
    timer_.join();
    writer_.join();
  }

  // Ends the connection now, whatever is queued.
  void Close() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      changed_.notify_all();
      timerChanged_.notify_all();
    }
    socket_.Shutdown();
  }

  bool Finished() const { return finished_ == 3; }

  // The time it connected, while it is served and has opened no bus.
  std::optional<SteadyTime> IdleSince() {
    std::lock_guard lock(mutex_);
    if (!Live() || channel_) return std::nullopt;
    return connected_;
  }

  bool Counts() {
    std::lock_guard lock(mutex_);
    return Live();
  }

  void PushOut() {
    {
      std::lock_guard lock(mutex_);
      Log(Name() + " made room for a new client: it had opened no bus");
    }
    Close();
  }

  // From the server's thread: ends a client that has not opened a bus in time, and one
  // whose last messages take too long.
  void Sweep(SteadyTime now) {
    std::unique_lock lock(mutex_);
    const auto idle = server_.options_.idleLimit;
    if (Live() && !channel_ && now >= connected_ + idle) {
      const std::string why = "no bus opened within " + std::to_string(idle.count()) + " s";
      Log(Name() + ": " + why);
      Notice(socketcand::ErrorMessage(why));
      End(now);
    } else if (endBy_ && now >= *endBy_) {
      lock.unlock();
      Close();
    }
  }

  // From the notification thread or another client: never waits for this client.
  void Offer(std::size_t channel, const std::vector<Outgoing>& batch) {
    std::lock_guard lock(mutex_);
    if (!Live() || channel_ != channel) return;
    const SteadyTime now = std::chrono::steady_clock::now();
    for (const Outgoing& out : batch) {
      const bool fd = out.frame.Fd();
      if (fd && fdForm_ == socketcand::FdForm::kNone) continue;
      const std::string& text = fd && fdForm_ == socketcand::FdForm::kFrame ? out.plain : out.text;
      // The broadcast manager passes on only the frames asked for, and no device errors.
      if (!raw_ && (out.frame.error != 0 || !jobs_.Pass(out.frame, text, now))) continue;
      Queue(text);
    }
    changed_.notify_all();
    // A throttle may have held a frame back, for the timer to pass on.
    if (!raw_) timerChanged_.notify_all();
  }

 private:
  // Holding mutex_.
  bool Live() const { return !closing_ && !ending_; }

  std::string Name() const {
    return "client " + std::to_string(number_) +
           (channel_ ? " of " + server_.feed_.name(*channel_) : std::string());
  }

  // Holding mutex_: a frame for the client, unless too many wait.
  void Queue(const std::string& text) {
    if (frames_.size() >= server_.options_.backlog) {
      if (lost_++ == lostLogged_) Log(Name() + " reads too slowly: it loses frames");
      return;
    }
    frames_.push_back(text);
  }

  // Holding mutex_: a reply that nothing waits for, dropped when the replies are full.
  void Notice(std::string text) {
    if (replies_.size() < kMaxReplies) replies_.push_back(std::move(text));
    changed_.notify_all();
  }

  // Holding mutex_: takes no more frames and commands; the server closes the connection
  // once its last replies had their time.
  void End(SteadyTime now) {
    ending_ = true;
    frames_.clear();
    if (!endBy_) endBy_ = now + kLingerTime;
    changed_.notify_all();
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

  // Lets the writer send the last replies, for a little while, then ends the connection.
  void Linger() {
    std::unique_lock lock(mutex_);
    End(std::chrono::steady_clock::now());
    changed_.wait_for(lock, kLingerTime,
                      [&] { return closing_ || (replies_.empty() && !sending_); });
    lock.unlock();
    Close();
  }

  bool Reading() {
    std::lock_guard lock(mutex_);
    return Live();
  }

  void Read() {
    socketcand::Splitter splitter;
    std::vector<std::uint8_t> buffer(kReadChunk);
    bool open = true;
    while (open && Reading()) {
      const auto ready = socket_.WaitReadable(kPollMs);
      if (ready == platform::Readiness::kTimeout) continue;
      const long n = ready == platform::Readiness::kReady ? socket_.Receive(buffer) : -1;
      if (n <= 0) break;
      splitter.Feed(std::span(buffer).first(static_cast<std::size_t>(n)));
      for (auto piece = splitter.Next(); open && piece.kind != piece.kNone;
           piece = splitter.Next()) {
        if (piece.kind == piece.kBroken) {
          // Nothing after this can be read: the last word, then the end.
          std::lock_guard lock(mutex_);
          Log(Name() + ": " + piece.text);
          Notice(socketcand::ErrorMessage(piece.text));
          open = false;
        } else {
          open = Handle(piece.text);
        }
      }
    }
    Linger();
    {
      std::lock_guard lock(mutex_);
      if (lost_ != 0) Log(Name() + " lost " + std::to_string(lost_) + " frames in all");
      Log(Name() + " disconnected");
    }
    ++finished_;
  }

  bool Refuse(std::string_view why) { return Reply(socketcand::ErrorMessage(why)); }

  // False when the connection is to end.
  bool Handle(const std::string& message) {
    const auto parsed = socketcand::ParseCommand(message);
    if (const auto* e = std::get_if<ParseError>(&parsed)) return Refuse(e->message);
    const auto& command = std::get<socketcand::Command>(parsed);
    if (std::holds_alternative<socketcand::Echo>(command)) {
      return Reply(std::string(socketcand::kEcho));
    }
    if (const auto* open = std::get_if<socketcand::Open>(&command)) return Open(open->bus);
    if (!channel_) return Refuse("open a bus first");
    if (const auto* send = std::get_if<socketcand::Send>(&command)) {
      Ask(send->asks);
      std::lock_guard sending(transmitMutex_);
      const auto refusal = Transmit(send->frame);
      return !refusal || Refuse(*refusal);
    }
    const bool raw = std::holds_alternative<socketcand::RawMode>(command);
    if (raw || std::holds_alternative<socketcand::BcmMode>(command)) {
      std::lock_guard lock(mutex_);
      raw_ = raw;
      // Raw mode has no broadcast manager; a mode switch starts the backlog afresh, after
      // the reply.
      if (raw) jobs_.Clear();
      frames_.clear();
    } else if (std::holds_alternative<socketcand::FdFrames>(command)) {
      Ask(socketcand::FdForm::kFdFrame);
    } else {
      const auto error = Job(command);
      return !error || Refuse(*error);
    }
    return Reply(std::string(socketcand::kOk));
  }

  bool Open(const std::string& bus) {
    if (channel_) return Refuse("a bus is open already");
    const auto channel = server_.FindBus(bus);
    if (!channel) return Refuse("no bus " + bus + " here");
    {
      std::lock_guard lock(mutex_);
      channel_ = channel;
      Log(Name() + " opened");
    }
    return Reply(std::string(socketcand::kOk));
  }

  // A client that sends CAN FD frames reads them too, in the form its command shows;
  // fdframe, once asked for, stays.
  void Ask(socketcand::FdForm form) {
    std::lock_guard lock(mutex_);
    fdForm_ = std::max(fdForm_, form);
  }

  // A broadcast manager's command; its error for the client.
  std::optional<std::string> Job(const socketcand::Command& command) {
    if (raw_) return "the broadcast manager's commands need bcmmode";
    if (const auto* add = std::get_if<socketcand::Add>(&command)) Ask(add->send.asks);
    if (const auto* update = std::get_if<socketcand::Update>(&command)) Ask(update->send.asks);
    std::lock_guard lock(mutex_);
    timerChanged_.notify_all();
    if (const auto* add = std::get_if<socketcand::Add>(&command)) {
      return jobs_.Apply(*add, std::chrono::steady_clock::now());
    }
    if (const auto* update = std::get_if<socketcand::Update>(&command)) {
      return jobs_.Apply(*update);
    }
    if (const auto* remove = std::get_if<socketcand::Delete>(&command)) {
      return jobs_.Apply(*remove);
    }
    if (const auto* receive = std::get_if<socketcand::Receive>(&command)) {
      return jobs_.Apply(*receive);
    }
    return jobs_.Apply(std::get<socketcand::Unsubscribe>(command));
  }

  // Holding transmitMutex_, which keeps a client's frames in the order it asked for
  // them: onto the bus and to the channel's other clients; the library's refusal
  // otherwise.
  std::optional<std::string> Transmit(const Frame& frame) {
    try {
      server_.feed_.connection(*channel_).Transmit(frame);
    } catch (const Refused& e) {
      return e.what();
    }
    server_.Deliver(*channel_, {{frame, WallNow()}}, this);
    return std::nullopt;
  }

  // The timer thread: cyclic frames and the frames their throttle held back.
  void RunTimers() {
    std::unique_lock lock(mutex_);
    while (!closing_) {
      if (const auto next = jobs_.Next()) {
        timerChanged_.wait_until(lock, *next);
      } else {
        timerChanged_.wait(lock);
      }
      if (closing_ || jobs_.Next().value_or(SteadyTime::max()) > std::chrono::steady_clock::now())
        continue;
      lock.unlock();
      {
        std::lock_guard sending(transmitMutex_);
        lock.lock();
        auto work = jobs_.Due(std::chrono::steady_clock::now());
        for (std::string& text : work.released) Queue(text);
        changed_.notify_all();
        lock.unlock();
        for (const Frame& frame : work.sends) {
          const auto refusal = Transmit(frame);
          std::lock_guard reporting(mutex_);
          if (jobs_.NewFailure(frame, !refusal)) Notice(socketcand::ErrorMessage(*refusal));
        }
      }
      lock.lock();
    }
    ++finished_;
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
  const SteadyTime connected_;
  std::mutex transmitMutex_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable timerChanged_;
  std::deque<std::string> replies_;
  std::deque<std::string> frames_;
  bool closing_ = false;
  bool ending_ = false;              // after an error, the peer's close or the idle limit
  std::optional<SteadyTime> endBy_;  // when an ending client is closed at the latest
  bool sending_ = false;             // the writer has taken a message that is not out yet
  bool raw_ = false;
  socketcand::FdForm fdForm_ = socketcand::FdForm::kNone;
  socketcand::Jobs jobs_;
  std::optional<std::size_t> channel_;  // written by the reader under the mutex
  std::uint64_t lost_ = 0;
  std::uint64_t lostLogged_ = 0;
  std::atomic<int> finished_{0};
  std::thread writer_;
  std::thread timer_;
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
    Sweep();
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
  std::size_t served = 0;
  Client* idlest = nullptr;
  std::optional<SteadyTime> idleSince;
  for (auto& client : clients_) {
    served += client->Counts() ? 1 : 0;
    const auto since = client->IdleSince();
    if (since && (!idleSince || *since < *idleSince)) {
      idlest = client.get();
      idleSince = since;
    }
  }
  if (served >= options_.maxClients) {
    if (idlest == nullptr) {
      const std::string refusal = socketcand::ErrorMessage("too many clients");
      socket->SendAll(
          std::span(reinterpret_cast<const std::uint8_t*>(refusal.data()), refusal.size()));
      Log("refused a client: " + std::to_string(served) + " are connected");
      return;
    }
    // Connections that never open a bus must not keep real clients out.
    idlest->PushOut();
  }
  const unsigned number = nextNumber_++;
  Log("client " + std::to_string(number) + " connected");
  clients_.push_back(std::make_unique<Client>(*this, std::move(*socket), number));
}

void SocketcandServer::Sweep() {
  const SteadyTime now = std::chrono::steady_clock::now();
  std::lock_guard lock(clientsMutex_);
  for (auto& client : clients_) client->Sweep(now);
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
  std::vector<Outgoing> frames;
  frames.reserve(batch.size());
  for (const Stamped& s : batch) {
    frames.push_back(
        {s.frame, socketcand::FrameMessage(s.frame, s.stamp, socketcand::FdForm::kFdFrame),
         s.frame.Fd() ? socketcand::FrameMessage(s.frame, s.stamp, socketcand::FdForm::kFrame)
                      : std::string()});
  }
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
