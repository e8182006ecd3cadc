// kodr-socketcand's reading of what clients send: however the stream is cut, it gives the
// same messages; every message stays within its bounds; every frame a command carries is
// one the library can be asked to send; an error reply reads back as one message; and the
// broadcast manager's jobs those commands make leave nothing due after their time.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/socketcand_jobs.h"
#include "tools/socketcand_text.h"

namespace {

namespace sc = kodr::tools::socketcand;
using kodr::fuzz::Check;

// The messages of the stream, and whether it broke.
std::pair<std::vector<std::string>, bool> Split(std::span<const std::uint8_t> bytes,
                                                std::size_t chunk) {
  sc::Splitter splitter;
  std::vector<std::string> messages;
  while (true) {
    const auto piece = bytes.first(std::min(chunk, bytes.size()));
    bytes = bytes.subspan(piece.size());
    splitter.Feed(piece);
    for (auto p = splitter.Next(); p.kind != p.kNone; p = splitter.Next()) {
      if (p.kind == p.kBroken) return {messages, true};
      messages.push_back(p.text);
    }
    if (bytes.empty()) return {messages, false};
  }
}

// The broadcast manager of one client, given the commands of the stream a millisecond
// apart, with each frame sent taken for one received: whatever is due at a time comes out
// at once, so that its timer thread never spins.
void Run(sc::Jobs& jobs, const sc::Command& command, sc::Jobs::Time& now) {
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, sc::Add>) {
          jobs.Apply(c, now);
        } else if constexpr (std::is_same_v<C, sc::Send>) {
          jobs.Pass(c.frame, "frame", now);
        } else if constexpr (requires { jobs.Apply(c); }) {
          jobs.Apply(c);
        }
      },
      command);
  now += std::chrono::milliseconds(1);
  jobs.Due(now);
  Check(jobs.Next().value_or(sc::Jobs::Time::max()) > now, "nothing is left due");
}

void CheckCommand(const std::string& message, sc::Jobs& jobs, sc::Jobs::Time& now) {
  const auto parsed = sc::ParseCommand(message);
  if (const auto* error = std::get_if<kodr::tools::ParseError>(&parsed)) {
    const std::string reply = sc::ErrorMessage(error->message);
    const auto back = Split(
        std::span(reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()), 1 << 20);
    Check(back.first.size() == 1 && !back.second, "an error reply is one message");
    return;
  }
  const auto& command = std::get<sc::Command>(parsed);
  Run(jobs, command, now);
  std::optional<kodr::tools::Frame> frame;
  if (const auto* send = std::get_if<sc::Send>(&command)) frame = send->frame;
  if (const auto* add = std::get_if<sc::Add>(&command)) {
    Check(add->interval.count() >= 1000, "cyclic frames are at least 1 ms apart");
    frame = add->send.frame;
  }
  if (const auto* update = std::get_if<sc::Update>(&command)) frame = update->send.frame;
  if (const auto* receive = std::get_if<sc::Receive>(&command)) frame = receive->mask;
  if (!frame) return;
  const auto& f = *frame;
  Check(f.id <= (f.Extended() ? 0x1FFFFFFFu : 0x7FFu), "identifiers fit their format");
  Check(f.length <= (f.Fd() ? 64 : 8), "lengths fit the frame");
  Check(!(f.Fd() && f.Remote()), "CAN FD has no remote requests");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kodr::fuzz::FuzzInput input(std::span(data, size));
  const std::size_t chunk = std::size_t{input.Byte()} + 1;
  const auto bytes = input.Rest();
  const auto whole = Split(bytes, bytes.size() + 1);
  Check(Split(bytes, chunk) == whole, "the stream reads the same however it is cut");
  sc::Jobs jobs;
  sc::Jobs::Time now;
  for (const std::string& message : whole.first) {
    Check(message.size() <= sc::kMaxMessage, "messages stay within their limit");
    Check(message.find_first_of("<>") == std::string::npos, "a message holds no brackets");
    CheckCommand(message, jobs, now);
  }
  return 0;
}
