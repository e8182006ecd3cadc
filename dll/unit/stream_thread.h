// The stream thread of a connected unit channel: it asks the unit for received records
// again and again and stores what the acceptance filter lets through in the channel's
// receive ring. When the stream is lost (the unit closed it, or left a request
// unanswered for a whole answer wait) the loss goes into the ring in order, the
// connection is dropped, and the thread brings the channel back by itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "dll/unit/channel_sockets.h"
#include "dll/unit/unit_context.h"

namespace kodr::unit {

// The stop handshake, shared by the thread and its owner so that a thread given up on
// still has its own flags.
class StreamControl {
 public:
  std::atomic<std::int32_t> stop{0};
  std::atomic<std::int32_t> ended{0};

  // Sets the stop flag and wakes the thread at once: the sockets it waits on are shut
  // down and a pause is cut short.
  void RequestStop();
  // Records the socket the thread is about to use; false once a stop was requested.
  bool Use(std::shared_ptr<platform::Socket> socket);
  // Waits up to ms, or less when a stop is requested.
  void Pause(int ms);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::shared_ptr<platform::Socket> inUse_;
};

// Brings a lost channel back: fresh connections and the stream started again. True when
// the stream can be asked again; run by the stream thread, so it must never wait for it.
using Reopen = std::function<bool()>;

class StreamThread {
 public:
  // Starts the thread over `record`, which it keeps alive while it runs; null when it
  // cannot start.
  static std::unique_ptr<StreamThread> Start(std::shared_ptr<ChannelRecord> record, Reopen reopen);
  // The stop handshake: stop flag, then the ended flag polled every millisecond at most
  // 1000 times. A thread that has not ended by then is kept aside and joined by
  // JoinAbandonedStreams; it holds everything it still uses. True when it ended in time.
  bool Stop();
  ~StreamThread();
  StreamThread(const StreamThread&) = delete;
  StreamThread& operator=(const StreamThread&) = delete;

 private:
  StreamThread() = default;
  std::shared_ptr<StreamControl> control_;
  std::thread thread_;
};

// Joins the stream threads that a stop gave up on; they have been woken and end soon.
void JoinAbandonedStreams();

// What one answer wait gave.
enum class AnswerOutcome {
  kComplete,    // the whole announced answer is in
  kIncomplete,  // not all of it within three waits, or four failed receives
  kOversized,   // announced more records than an answer holds; read out and discarded
  kClosed,      // the unit closed the connection
  kStopped,     // the stop flag was seen
};

struct Answer {
  AnswerOutcome outcome = AnswerOutcome::kIncomplete;
  std::uint32_t count = 0;  // records announced
};

// Receives one stream answer into `buffer` (one answer long), testing `stop` after every
// wait and every receive; a stopper shuts the socket down to end a wait. Nothing beyond
// the answer is read: what follows it on the socket is the next one.
Answer ReceiveStreamAnswer(platform::Socket& socket, std::span<std::uint8_t> buffer,
                           const std::atomic<std::int32_t>& stop);

}  // namespace kodr::unit
