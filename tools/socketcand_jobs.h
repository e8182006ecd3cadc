// The broadcast manager of one socketcand client: frames it has sent every interval, and
// the subscriptions and content filters that choose, and throttle, the frames it gets.
// Not safe for threads of its own; the caller gives the time.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/socketcand_text.h"

namespace kodr::tools::socketcand {

class Jobs {
 public:
  using Time = std::chrono::steady_clock::time_point;
  // Each a client may have at once: the time its jobs take stays bounded.
  static constexpr std::size_t kMaxCyclic = 64;
  static constexpr std::size_t kMaxReceives = 64;

  // Each gives the error for the client, nothing when done. A cyclic frame goes out at
  // once and then every interval; one added again for its identifier replaces the old.
  std::optional<std::string> Apply(const Add& add, Time now);
  // New content, the timer untouched.
  std::optional<std::string> Apply(const Update& update);
  std::optional<std::string> Apply(const Delete& remove);
  // Replaces what there was for the identifier.
  std::optional<std::string> Apply(const Receive& receive);
  std::optional<std::string> Apply(const Unsubscribe& unsubscribe);
  void Clear();

  // A received frame, `message` as the client reads it: true when it goes to the client
  // now. One that its throttle holds back comes out of Due later, unless a newer frame
  // takes its place.
  bool Pass(const Frame& frame, const std::string& message, Time now);

  struct Work {
    std::vector<Frame> sends;           // cyclic frames to send now
    std::vector<std::string> released;  // held frames for the client
  };
  // What is due at `now`; the timers move on.
  Work Due(Time now);
  // When Due has something next; nothing while nothing waits.
  std::optional<Time> Next() const;

  // Whether a cyclic frame went out: true when it did not and the one before did, the
  // failure the client has not heard of.
  bool NewFailure(const Frame& frame, bool sent);

 private:
  struct Cyclic {
    Frame frame;
    std::chrono::microseconds interval;
    Time next;
    bool failing = false;
  };
  struct Subscription {
    std::chrono::microseconds throttle;
    std::optional<Frame> mask;  // a content filter's
    std::optional<Frame> last;  // the last frame received, for a content filter
    std::optional<Time> passed;
    std::optional<std::string> held;
  };

  std::map<CanId, Cyclic> cyclic_;
  std::map<CanId, Subscription> receives_;
};

}  // namespace kodr::tools::socketcand
