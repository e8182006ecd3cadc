// What every benchmark shares: its options, the simulated hardware of the run and its
// devices (from the test support), a node of its own on a bus, the raw socket links that
// serve as baselines, and the statistics and lines it prints. A benchmark prints each
// figure beside a baseline measured in the same run and asserts nothing about speed.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kodr.h"
#include "platform/socket.h"
#include "sim/bus.h"
#include "support/devices.h"

namespace kodr::bench {

using Clock = std::chrono::steady_clock;

// A Failure makes the run meaningless: Main prints it and exits with 1.
using test::Connect;
using test::Failure;
using test::Hardware;
using test::kBitrate;
using test::Open;
using test::Require;

// `--seconds N`: time spent on each measured figure.
struct Options {
  double seconds = 1.0;
};
Options ParseOptions(int argc, char** argv, double defaultSeconds);

// Parses the options, runs the benchmark and turns a Failure (a bad option among them)
// or any other exception into a message on stderr and exit code 1.
int Main(int argc, char** argv, const std::function<void(const Options&)>& run,
         double defaultSeconds = 1.0);

// Waits until a file appears at `path` (a worker process's sign); a Failure after
// `patienceMs`.
void WaitForFile(const std::string& path, std::uint64_t patienceMs);

// The start gate between a benchmark and the worker processes it spawns, each named by
// its result file RESULT: a worker says RESULT.ready once it is set up and starts when
// RESULT.go appears; its figures appear at RESULT whole, never half-written.
void ReadyThenAwaitGo(const std::string& result, std::uint64_t patienceMs);
void AwaitReady(const std::vector<std::string>& results, std::uint64_t patienceMs);
void Go(const std::vector<std::string>& results);
// Writes `values` to RESULT, separated by spaces, on one line.
template <typename... Values>
void PublishResult(const std::string& result, const Values&... values) {
  {
    std::ofstream part(result + ".part");
    const char* separator = "";
    ((part << separator << values, separator = " "), ...);
    part << '\n';
  }
  std::filesystem::rename(result + ".part", result);
}

// Loopback addresses for the units of this process's simulator, up to kUnitAddresses of
// them: a block of 127.1.0.0-127.63.255.255 chosen by the process id, so that a copy of a
// benchmark beside it (another build's suite) takes another block. The tests' own
// addresses lie at 127.64 and above, local services at 127.0.
inline constexpr std::size_t kUnitAddresses = 1024;
std::array<std::uint8_t, 4> UnitAddress(std::size_t k);
std::string UnitAddressText(std::size_t k);
// The benchmarks' unit names, NET000 onwards.
std::string UnitName(int k);
// Opens units `first` to `first + count - 1` by name and puts both channels of each on
// the bus; their identifiers.
std::vector<std::int16_t> OpenUnitsWithBothChannels(int first, int count);

// Resident memory of this process in kB, as the kernel counts it.
double ResidentKb();

// Microseconds between two instants.
double Micros(Clock::time_point from, Clock::time_point to);

// The caller's parallel message arrays for up to `capacity` messages: standard
// identifiers counting up, 8 data bytes each.
struct Messages {
  explicit Messages(std::size_t capacity);
  std::uint32_t Transmit(std::int16_t id, std::uint16_t channel, std::uint32_t count);
  // Takes what has arrived, up to the capacity; `count` is what was delivered.
  std::uint32_t Receive(std::int16_t id, std::uint16_t channel, std::uint32_t& count);

  std::vector<std::uint32_t> types, ids;
  std::vector<std::uint16_t> lengths;
  std::vector<std::uint8_t> data;
  std::vector<std::uint32_t> errors;
  std::vector<std::uint64_t> ticks;
};

// A node of the benchmark's own on a bus. It stamps the moment each frame is delivered
// to the receiving channels (the bus calls nodes in the order they joined, so it sees a
// frame just after the device channels have queued it). A node that acknowledges can
// also put frames on the bus itself; one that only listens cannot.
class BusProbe final : public sim::Node {
 public:
  BusProbe(sim::Bus& bus, bool acknowledge);
  ~BusProbe() override;
  BusProbe(const BusProbe&) = delete;
  BusProbe& operator=(const BusProbe&) = delete;

  Clock::time_point LastFrame() const;
  // True when another node acknowledged the frame.
  bool Put(const sim::Frame& frame);

  bool Online() const override { return true; }
  bool Monitor() const override { return !acknowledge_; }
  std::uint32_t NominalBitrate() const override { return kBitrate; }
  void OnFrame(const sim::Frame& frame) override;

 private:
  sim::Bus& bus_;
  const bool acknowledge_;
  std::atomic<Clock::rep> last_{0};
};

// A raw baseline: a connected pair of sockets, the serving end answering each request
// on a thread of its own until the client goes away.
class RawLink {
 public:
  // One exchange on the serving side; false ends the thread.
  using Serve = std::function<bool(platform::Socket&)>;
  RawLink(platform::Socket client, platform::Socket server, Serve serve);
  ~RawLink();
  RawLink(const RawLink&) = delete;
  RawLink& operator=(const RawLink&) = delete;

  platform::Socket& client() { return client_; }

 private:
  platform::Socket client_;
  platform::Socket server_;
  std::thread thread_;
};

// The serving end of raw driver-framed round trips over a UNIX socket: each request's
// buffer comes back in an answer of the same size, as a control request travels. One
// client at a time, served on a thread of its own until the server is destroyed.
class UnixEchoServer {
 public:
  explicit UnixEchoServer(const std::string& path);
  ~UnixEchoServer();
  UnixEchoServer(const UnixEchoServer&) = delete;
  UnixEchoServer& operator=(const UnixEchoServer&) = delete;

 private:
  platform::Socket listener_;
  std::mutex mutex_;
  bool stopping_ = false;
  platform::Socket client_;  // the one being served
  std::thread thread_;
};

// The client end of those round trips, answered by a server of its own in this process
// or by the UnixEchoServer of another process at `path`.
class UnixRoundTrip {
 public:
  explicit UnixRoundTrip(const std::string& path);
  static UnixRoundTrip To(const std::string& path);
  void Run(std::size_t bufferSize);

 private:
  UnixRoundTrip(std::unique_ptr<UnixEchoServer> server, const std::string& path);

  std::unique_ptr<UnixEchoServer> server_;
  platform::Socket client_;
  std::vector<std::uint8_t> request_;
  std::vector<std::uint8_t> answer_;
};

// Raw TCP request and answer of fixed sizes on loopback, TCP_NODELAY at both ends.
class TcpRoundTrip {
 public:
  TcpRoundTrip(const std::array<std::uint8_t, 4>& address, std::size_t requestSize,
               std::size_t answerSize);
  void Run();

 private:
  std::unique_ptr<RawLink> link_;
  std::vector<std::uint8_t> request_;
  std::vector<std::uint8_t> answer_;
};

// One stretch of repeated steps: how long it took, the units moved and the processor
// time spent on them by the calling thread and by every other thread of the process.
struct Stretch {
  double seconds = 0;
  std::uint64_t units = 0;
  std::uint64_t callerCpuMicros = 0;
  std::uint64_t otherCpuMicros = 0;

  Stretch& operator+=(const Stretch& other) {
    seconds += other.seconds;
    units += other.units;
    callerCpuMicros += other.callerCpuMicros;
    otherCpuMicros += other.otherCpuMicros;
    return *this;
  }
  double Rate() const { return units > 0 ? static_cast<double>(units) / seconds : 0.0; }
  double CallerCpuPerUnit() const { return PerUnit(callerCpuMicros); }
  double OtherCpuPerUnit() const { return PerUnit(otherCpuMicros); }

 private:
  double PerUnit(std::uint64_t micros) const {
    return units > 0 ? static_cast<double>(micros) / static_cast<double>(units) : 0.0;
  }
};
// Repeats `step` (which returns the units it moved) for `seconds`.
Stretch Measure(double seconds, const std::function<std::uint64_t()>& step);
// Units per second of the same.
double Rate(double seconds, const std::function<std::uint64_t()>& step);

// Two rates (units per second) taken in turns of a tenth of `seconds` each, `seconds`
// in all for each, so that a figure and its baseline see the same load of a shared
// machine.
struct Rates {
  double first = 0;
  double second = 0;
};
Rates RatesInTurns(double seconds, const std::function<std::uint64_t()>& first,
                   const std::function<std::uint64_t()>& second);

// Latencies in microseconds: `sample` gives one per call, collected for `seconds` or
// until `limit` samples.
std::vector<double> Sample(double seconds, std::size_t limit,
                           const std::function<double()>& sample);

struct Spread {
  double median = 0;
  double p99 = 0;
  std::size_t samples = 0;
};
Spread SpreadOf(std::vector<double> micros);

// "load average 3.2" (the last minute's), or "load average unknown": every figure line
// ends with it, since how busy the machine was moves the figures.
std::string LoadText();

// One line each: the figure, the baseline and their ratio.
void PrintRate(const std::string& figure, double value, const std::string& baseline,
               double baselineValue, const char* unit);
// The same with the goal the ratio is held to: at least `goal` where more is better,
// at most where less is.
enum class Better { kMore, kLess };
void PrintAgainstGoal(const std::string& figure, double value, const std::string& baseline,
                      double baselineValue, const char* unit, Better better, double goal);
void PrintLatency(const std::string& figure, const Spread& value, const std::string& baseline,
                  const Spread& baselineValue);

// Where the CPU of a stretch went, per unit moved: the calling thread (the library's
// caller) and the rest of the process (the in-process simulator's threads).
void PrintCpuShare(const std::string& figure, const Stretch& stretch, const char* unit);

// What a notification callback hands to the measuring thread: the moment it was entered
// for a frame.
class CallbackStamp {
 public:
  CallbackStamp() : messages_(KODR_MAX_RECEIVE) {}
  // The stamp of the first signal after `seen` signals; a Failure after two seconds.
  Clock::time_point WaitBeyond(std::uint64_t seen);
  std::uint64_t signals() const;

  // Called on the notification thread.
  void OnEvent(std::int16_t id, std::uint16_t channel);

 private:
  Messages messages_;  // the notification thread's alone
  mutable std::mutex mutex_;
  std::condition_variable signalled_;
  std::uint64_t signals_ = 0;
  Clock::time_point stamp_;
};

// A callback for CanNotifyEvent (`user` a CallbackStamp): stamps its entry, takes what
// the channel received and signals when that was at least one frame, so that a call
// with nothing to take never counts.
void StampingCallback(std::int16_t id, std::uint16_t eventType, std::uint16_t channel, void* user);

}  // namespace kodr::bench
