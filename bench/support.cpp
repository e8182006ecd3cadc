/*
 * Gives benchmarks their timing loops, raw socket baselines, start gate for worker processes and
 * printed figures. A step function goes through Measure, directly or by way of Rate and
 * RatesInTurns, while single latencies go through Sample and SpreadOf; the results end in the
 * Print functions, which flush each line. The raw links each keep a serving thread that blocks on
 * a socket, so their destructors shut the sockets down before they join. Broken preconditions and
 * failed system calls surface as exceptions that Main turns into an exit code.
 */
#include "bench/support.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "platform/system.h"
#include "protocol/driver_frame.h"

namespace kodr::bench {

namespace driver = protocol::driver;

namespace {

constexpr int kPeerWaitMs = 5000;  // a raw peer that stays silent this long is gone
// WaitBeyond's failure message spells this duration out in words, so the two change together.
constexpr auto kCallbackPatience = std::chrono::seconds(2);

// A bare count fits the atomic in BusProbe, which a time_point would not do as plainly; FromTicks
// is the exact inverse.
Clock::rep Ticks(Clock::time_point t) {
  return t.time_since_epoch().count();
}

Clock::time_point FromTicks(Clock::rep ticks) {
  return Clock::time_point(Clock::duration(ticks));
}

// Receives into `frame` until it holds a whole driver frame of `magic`; its size, 0 when
// the peer went away or broke the framing. As few calls as the system allows: a frame
// comes in one receive as a rule.
std::size_t ReceiveFrame(platform::Socket& s, std::span<std::uint8_t> frame, std::uint32_t magic) {
  std::size_t got = 0;
  // Until the header is decoded, the size of the whole buffer stands in for the unknown frame
  // size, and equality with it below means "not decoded yet". The buffer therefore has to hold the
  // largest frame expected.
  std::size_t size = frame.size();
  while (got < size) {
    const long n = s.Receive(frame.subspan(got, size - got));
    if (n <= 0) return 0;
    got += static_cast<std::size_t>(n);
    if (got >= driver::kFrameHeaderSize && size == frame.size()) {
      const auto header = driver::DecodeHeader(frame, magic);
      if (!header) return 0;
      size = driver::kFrameHeaderSize + header->length;
    }
  }
  // Bytes beyond the announced frame make `got` overshoot `size`. That counts as broken framing,
  // since a peer sends nothing more until it has its answer.
  return got == size ? size : 0;
}

// Reads one driver request and answers it with a buffer of the same size.
bool EchoDriverFrame(platform::Socket& s, std::vector<std::uint8_t>& frame) {
  // One buffer serves both directions: the answer is framed in the storage the request arrived in,
  // so the request is gone once the answer is built.
  const std::size_t size = ReceiveFrame(s, frame, driver::kRequestMagic);
  if (size == 0) return false;
  return s.SendAll(
      driver::FrameAround(frame, driver::kAnswerMagic, 1, size - driver::kFrameHeaderSize));
}

platform::Socket Accepted(platform::Socket& listener) {
  auto accepted = listener.Accept();
  Require(accepted.has_value(), "raw link: accept failed");
  return std::move(*accepted);
}

}  // namespace

// Without arguments the default stands; when `--seconds` is repeated, the last value wins.
Options ParseOptions(int argc, char** argv, double defaultSeconds) {
  Options options{defaultSeconds};
  for (int a = 1; a < argc; ++a) {
    const std::string_view arg = argv[a];
    if (arg != "--seconds" || a + 1 == argc) {
      throw Failure("usage: " + std::string(argv[0]) + " [--seconds N]");
    }
    const std::string_view value = argv[++a];
    double seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // The whole text must be consumed, so "2x" is refused although 2 parses. Writing !(seconds >
    // 0) instead of seconds <= 0 also refuses NaN, for which every ordered comparison is false.
    if (error != std::errc() || end != value.data() + value.size() || !(seconds > 0) ||
        seconds > 3600) {
      throw Failure("--seconds wants a number of seconds above 0 and up to 3600, not '" +
                    std::string(value) + "'");
    }
    options.seconds = seconds;
  }
  return options;
}

int Main(int argc, char** argv, const std::function<void(const Options&)>& run,
         double defaultSeconds) {
  try {
    run(ParseOptions(argc, argv, defaultSeconds));
    return 0;
  } catch (const std::exception& failure) {
    // Figures already printed leave the buffer first, so the message follows them when both
    // streams go to one place.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
}

// Existence is tested before the deadline, so a file that is already there succeeds even with a
// patience of 0.
void WaitForFile(const std::string& path, std::uint64_t patienceMs) {
  const std::uint64_t until = platform::MonotonicMs() + patienceMs;
  while (!std::filesystem::exists(path)) {
    Require(platform::MonotonicMs() < until, "no " + path + " in time");
    platform::SleepMs(1);
  }
}

void ReadyThenAwaitGo(const std::string& result, std::uint64_t patienceMs) {
  // The temporary stream closes at the end of this statement, so the sign is on disk before the
  // wait begins. Only the file's existence matters to the other side, not its text.
  std::ofstream(result + ".ready") << "ready\n";
  WaitForFile(result + ".go", patienceMs);
}

void AwaitReady(const std::vector<std::string>& results, std::uint64_t patienceMs) {
  // The patience starts anew for each file: with three results the whole wait can last up to three
  // times `patienceMs`.
  for (const auto& result : results) WaitForFile(result + ".ready", patienceMs);
}

void Go(const std::vector<std::string>& results) {
  for (const auto& result : results) std::ofstream(result + ".go") << "go\n";
}

std::array<std::uint8_t, 4> UnitAddress(std::size_t k) {
  Require(k < kUnitAddresses, "unit address " + std::to_string(k) + " beyond the block");
  // 63 second octets of 65536 addresses each.
  constexpr std::size_t kBlocks = 63 * 65536 / kUnitAddresses;
  // There are 63 * 65536 / 1024 = 4032 blocks, so processes whose ids differ by less than 4032 get
  // different ones. Process 5000 takes block 968; with k = 3, `at` is 968 * 1024 + 3 = 991235,
  // which gives 127.16.32.3. The largest `at`, 4128767, still has second octet 63.
  const std::size_t at = platform::ProcessId() % kBlocks * kUnitAddresses + k;
  return {127, static_cast<std::uint8_t>(1 + at / 65536), static_cast<std::uint8_t>(at >> 8),
          static_cast<std::uint8_t>(at)};
}

std::string UnitAddressText(std::size_t k) {
  return platform::Ipv4Endpoint{UnitAddress(k), 0}.AddressText();
}

// Pads to three digits: 7 gives NET007, and 1000 widens to NET1000. The buffer holds any int, the
// longest taking 15 bytes with its terminator.
std::string UnitName(int k) {
  char name[16];
  std::snprintf(name, sizeof name, "NET%03d", k);
  return name;
}

std::vector<std::int16_t> OpenUnitsWithBothChannels(int first, int count) {
  std::vector<std::int16_t> units;
  for (int k = first; k < first + count; ++k) {
    const std::int16_t id = Open(UnitName(k).c_str());
    units.push_back(id);
    Connect(id, 0, true);
    Connect(id, 1, true);
  }
  return units;
}

// Reads the first word of each line as a key and drops the rest. The result is 0 when the file
// cannot be opened or has no such line.
double ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      double kb = 0;
      status >> kb;
      return kb;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

double Micros(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

// The arrays run in parallel, message k at index k, except `data`, where it starts at k *
// KODR_DATA_SLOT and fills the first 8 bytes of its slot.
Messages::Messages(std::size_t capacity)
    : types(capacity, KODR_MSG_CAN),
      ids(capacity),
      lengths(capacity, 8),
      data(capacity * KODR_DATA_SLOT),
      errors(capacity),
      ticks(capacity) {
  for (std::size_t k = 0; k < capacity; ++k) {
    // Identifiers cycle through 0x100 to 0x7FF, so they stay within the 11 bits of a standard
    // frame: message 1791 has 0x7FF and message 1792 has 0x100 again.
    ids[k] = static_cast<std::uint32_t>(0x100 + k % 0x700);
    for (std::size_t b = 0; b < 8; ++b)
      data[k * KODR_DATA_SLOT + b] = static_cast<std::uint8_t>(k + b);
  }
}

// `count` must not exceed the capacity. Receive writes into these same arrays, so after a Receive
// this sends what was received rather than the constructor's pattern.
std::uint32_t Messages::Transmit(std::int16_t id, std::uint16_t channel, std::uint32_t count) {
  return CanTransmit(id, channel, count, types.data(), ids.data(), lengths.data(), data.data());
}

std::uint32_t Messages::Receive(std::int16_t id, std::uint16_t channel, std::uint32_t& count) {
  // `count` goes in as the room in the arrays and comes back as the number delivered, so it is
  // reset before each call.
  count = static_cast<std::uint32_t>(types.size());
  return CanReceive(id, channel, &count, types.data(), ids.data(), lengths.data(), data.data(),
                    errors.data(), ticks.data());
}

// The bus is handed this object's address, which is why a probe cannot be copied and why the bus
// must outlive it.
BusProbe::BusProbe(sim::Bus& bus, bool acknowledge) : bus_(bus), acknowledge_(acknowledge) {
  bus_.Attach(this);
}

BusProbe::~BusProbe() {
  bus_.Detach(this);
}

// Before the first frame this is the clock's epoch, so a caller compares it with an instant taken
// earlier to tell whether a frame has come.
Clock::time_point BusProbe::LastFrame() const {
  return FromTicks(last_.load());
}

bool BusProbe::Put(const sim::Frame& frame) {
  return bus_.Send(this, frame) == sim::SendResult::kAcknowledged;
}

// The store is atomic, so LastFrame can be called from another thread without a lock.
void BusProbe::OnFrame(const sim::Frame&) {
  last_ = Ticks(Clock::now());
}

RawLink::RawLink(platform::Socket client, platform::Socket server, Serve serve)
    : client_(std::move(client)), server_(std::move(server)) {
  // Started in the body, once both sockets are in place. The thread holds `this`, so the link must
  // stay where it was built; the exchange function and its buffers move into the thread.
  thread_ = std::thread([this, serve = std::move(serve)] {
    while (serve(server_)) {
    }
  });
}

RawLink::~RawLink() {
  // Either side going away ends the serving thread's wait at once.
  client_.Shutdown();
  server_.Shutdown();
  thread_.join();
}

UnixEchoServer::UnixEchoServer(const std::string& path) {
  // Listening starts before the constructor returns, so a client may connect right away, even if
  // the thread has not run yet.
  auto listener = platform::Socket::ListenUnix(path);
  Require(listener.has_value(), "raw link: cannot listen at " + path);
  listener_ = std::move(*listener);
  thread_ = std::thread([this] {
    std::vector<std::uint8_t> frame(driver::kFrameHeaderSize + driver::kMaxFrameBuffer);
    for (;;) {
      // A shut-down listener reads as ready; accepting on it then could block.
      if (listener_.WaitReadable(-1) != platform::Readiness::kReady) return;
      auto accepted = listener_.Accept();
      {
        // Checking `stopping_` and storing the client form one step under the lock. Either the
        // destructor came first and the thread leaves here, or the client is already stored and
        // the destructor shuts it down. Without the lock a client accepted in between would keep
        // the thread, and the join, waiting.
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        if (!accepted) continue;
        client_ = std::move(*accepted);
      }
      // Served without the lock, since the destructor needs it to interrupt this very loop.
      while (EchoDriverFrame(client_, frame)) {
      }
    }
  });
}

UnixEchoServer::~UnixEchoServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    listener_.Shutdown();
    client_.Shutdown();
  }
  // Joined after the lock is released, because the thread may be waiting for that mutex on its way
  // out.
  thread_.join();
}

// The server is built as an argument, so it is listening before the private constructor connects
// to the path.
UnixRoundTrip::UnixRoundTrip(const std::string& path)
    : UnixRoundTrip(std::make_unique<UnixEchoServer>(path), path) {}

UnixRoundTrip UnixRoundTrip::To(const std::string& path) {
  return UnixRoundTrip(nullptr, path);
}

UnixRoundTrip::UnixRoundTrip(std::unique_ptr<UnixEchoServer> server, const std::string& path)
    : server_(std::move(server)),
      request_(driver::kFrameHeaderSize + driver::kMaxFrameBuffer),
      answer_(driver::kFrameHeaderSize + driver::kMaxFrameBuffer) {
  auto client = platform::Socket::ConnectUnix(path);
  Require(client.has_value(), "raw link: cannot connect to " + path);
  client_ = std::move(*client);
}

// `bufferSize` may be at most kMaxFrameBuffer, for which both buffers were sized. An answer of
// another size than the request fails the run.
void UnixRoundTrip::Run(std::size_t bufferSize) {
  platform::Socket& s = client_;
  const auto request = driver::FrameAround(request_, driver::kRequestMagic, 1, bufferSize);
  // The raw client blocks in its receive: it needs no readiness waits.
  Require(s.SendAll(request) && ReceiveFrame(s, answer_, driver::kAnswerMagic) == request.size(),
          "raw UNIX round trip failed");
}

TcpRoundTrip::TcpRoundTrip(const std::array<std::uint8_t, 4>& address, std::size_t requestSize,
                           std::size_t answerSize)
    : request_(requestSize), answer_(answerSize) {
  // Port 0 lets the system pick a free port, which LocalEndpoint then reports for the client.
  auto listener = platform::Socket::ListenTcp({address, 0});
  Require(listener.has_value(), "raw link: cannot listen on TCP");
  const auto endpoint = listener->LocalEndpoint();
  Require(endpoint.has_value(), "raw link: no local endpoint");
  // Connecting before accepting works on one thread because the kernel completes the handshake for
  // a listening socket by itself.
  auto client = platform::Socket::ConnectTcp(*endpoint, kPeerWaitMs);
  Require(client.has_value() && client->SetNoDelay(), "raw link: cannot connect on TCP");
  platform::Socket server = Accepted(*listener);
  Require(server.SetNoDelay(), "raw link: TCP_NODELAY refused");
  link_ = std::make_unique<RawLink>(
      std::move(*client), std::move(server),
      [request = std::vector<std::uint8_t>(requestSize),
       answer = std::vector<std::uint8_t>(answerSize)](platform::Socket& s) mutable {
        // Both ends know the fixed sizes, so no framing is needed. The time limit also covers the
        // pause between requests: a client silent for longer ends the serving thread.
        return s.ReceiveAll(request, kPeerWaitMs) && s.SendAll(answer);
      });
}

void TcpRoundTrip::Run() {
  platform::Socket& s = link_->client();
  Require(s.SendAll(request_) && s.ReceiveAll(answer_, kPeerWaitMs), "raw TCP round trip failed");
}

Stretch Measure(double seconds, const std::function<std::uint64_t()>& step) {
  // The process's clock is read around the caller's, so that it spans at least as much.
  const std::uint64_t processStart = platform::ProcessCpuMicros();
  const std::uint64_t callerStart = platform::ThreadCpuMicros();
  const auto start = Clock::now();
  const auto until = start + std::chrono::duration<double>(seconds);
  Stretch s;
  Clock::time_point now;
  // The step runs at least once, however short the time.
  do {
    s.units += step();
    now = Clock::now();
  } while (now < until);
  // The time really taken is used, not the time asked for, since the last step may run past the
  // end: 0.3 s steps in a 1 s stretch give 1.2 s.
  s.seconds = std::chrono::duration<double>(now - start).count();
  s.callerCpuMicros = platform::ThreadCpuMicros() - callerStart;
  const std::uint64_t process = platform::ProcessCpuMicros() - processStart;
  // The clocks are separate readings, so the caller's may come out slightly ahead; an unsigned
  // difference would then wrap to a huge number.
  s.otherCpuMicros = process > s.callerCpuMicros ? process - s.callerCpuMicros : 0;
  return s;
}

double Rate(double seconds, const std::function<std::uint64_t()>& step) {
  return Measure(seconds, step).Rate();
}

Rates RatesInTurns(double seconds, const std::function<std::uint64_t()>& first,
                   const std::function<std::uint64_t()>& second) {
  constexpr int kTurns = 10;
  Rates sum;
  for (int turn = 0; turn < kTurns; ++turn) {
    sum.first += Rate(seconds / kTurns, first);
    sum.second += Rate(seconds / kTurns, second);
  }
  // The mean of ten rates, each turn weighing the same whatever its overshoot. With `seconds` at 1
  // each turn asks for 0.1 s.
  return {sum.first / kTurns, sum.second / kTurns};
}

std::vector<double> Sample(double seconds, std::size_t limit,
                           const std::function<double()>& sample) {
  std::vector<double> samples;
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  // At least one sample is taken, even with a limit of 0, so the result is never empty.
  do {
    samples.push_back(sample());
  } while (samples.size() < limit && Clock::now() < until);
  return samples;
}

// Taken by value because it is sorted here; the caller's order stays as it was.
Spread SpreadOf(std::vector<double> micros) {
  Spread s;
  s.samples = micros.size();
  if (micros.empty()) return s;
  std::sort(micros.begin(), micros.end());
  // Nearest rank, so the result is a value that was measured, with no interpolation. Of 10 samples
  // the median is the 5th smallest, and p99 has rank ceil(9.9) = 10, the largest.
  const auto at = [&micros](double q) {
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(micros.size())));
    return micros[std::clamp<std::size_t>(rank, 1, micros.size()) - 1];
  };
  s.median = at(0.5);
  s.p99 = at(0.99);
  return s;
}

std::string LoadText() {
  const auto load = platform::LoadAverage();
  if (!load) return "load average unknown";
  char text[40];
  std::snprintf(text, sizeof text, "load average %.1f", *load);
  return text;
}

void PrintRate(const std::string& figure, double value, const std::string& baseline,
               double baselineValue, const char* unit) {
  std::printf("%-34s %12.0f %s | baseline %-32s %12.0f %s | ratio %.3f | %s\n", figure.c_str(),
              value, unit, baseline.c_str(), baselineValue, unit,
              baselineValue > 0 ? value / baselineValue : 0.0, LoadText().c_str());
  std::fflush(stdout);
}

void PrintAgainstGoal(const std::string& figure, double value, const std::string& baseline,
                      double baselineValue, const char* unit, Better better, double goal) {
  // The goal is a fraction of the baseline: 1.5 against 100 gives 0.015, which meets a goal of at
  // most 0.02. The verdict is only printed and does not change the exit code.
  const double ratio = baselineValue > 0 ? value / baselineValue : 0.0;
  const bool met = better == Better::kMore ? ratio >= goal : ratio <= goal;
  std::printf("%-48s %9.1f %s | baseline %-30s %9.1f %s | ratio %.3f | goal %s %.2f: %s | %s\n",
              figure.c_str(), value, unit, baseline.c_str(), baselineValue, unit, ratio,
              better == Better::kMore ? ">=" : "<=", goal, met ? "met" : "not met",
              LoadText().c_str());
  std::fflush(stdout);
}

void PrintLatency(const std::string& figure, const Spread& value, const std::string& baseline,
                  const Spread& baselineValue) {
  const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf(
      "%-34s median %9.1f us  p99 %9.1f us (%zu samples) | baseline %-28s median %7.1f us  "
      "p99 %7.1f us | ratio median %.1f  p99 %.1f | %s\n",
      figure.c_str(), value.median, value.p99, value.samples, baseline.c_str(),
      baselineValue.median, baselineValue.p99, ratio(value.median, baselineValue.median),
      ratio(value.p99, baselineValue.p99), LoadText().c_str());
  std::fflush(stdout);
}

// With 1000 units, 2000 us in the caller and 3000 us elsewhere, this prints 2.00 us, 3.00 us and a
// ratio of 1.50.
void PrintCpuShare(const std::string& figure, const Stretch& stretch, const char* unit) {
  const double caller = stretch.CallerCpuPerUnit();
  const double rest = stretch.OtherCpuPerUnit();
  std::printf(
      "%-34s CPU per %s: library caller %.2f us, simulator %.2f us | simulator/caller %.2f | %s\n",
      figure.c_str(), unit, caller, rest, caller > 0 ? rest / caller : 0.0, LoadText().c_str());
  std::fflush(stdout);
}

// Read `seen` from signals() before causing the event. The count is checked under the lock, so a
// signal that came before this call is not missed. The stamp returned is the newest, which is that
// of signal `seen` + 1 as long as only one frame is under way.
Clock::time_point CallbackStamp::WaitBeyond(std::uint64_t seen) {
  std::unique_lock lock(mutex_);
  Require(signalled_.wait_for(lock, kCallbackPatience, [&] { return signals_ > seen; }),
          "no notification callback within two seconds");
  return stamp_;
}

std::uint64_t CallbackStamp::signals() const {
  std::lock_guard lock(mutex_);
  return signals_;
}

void CallbackStamp::OnEvent(std::int16_t id, std::uint16_t channel) {
  // Taken before anything else, so the time spent receiving does not add to the latency.
  const auto entered = Clock::now();
  std::uint32_t count = 0;
  if (messages_.Receive(id, channel, count) != KODR_SUCCESS || count == 0) return;
  {
    std::lock_guard lock(mutex_);
    ++signals_;
    stamp_ = entered;
  }
  // Notified after the lock is released, so the woken thread does not run straight into a held
  // mutex.
  signalled_.notify_all();
}

// `user` must stay alive for as long as the callback is registered.
void StampingCallback(std::int16_t id, std::uint16_t eventType, std::uint16_t channel, void* user) {
  if (eventType == KODR_EVENT_RECEIVED) static_cast<CallbackStamp*>(user)->OnEvent(id, channel);
}

}  // namespace kodr::bench
