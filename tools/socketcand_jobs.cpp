/*
 * Keeps one client's cyclic frames and its subscriptions in two maps keyed by identifier, which
 * the Apply overloads fill and empty. Pass judges each received frame and may park its message in
 * the subscription; Due later hands that message out, together with the cyclic frames whose time
 * has come. Next tells the caller how long it may wait before calling Due, so it has to be asked
 * again after a change to either map. Nothing here sends: the caller does, and reports the result
 * of a cyclic frame to NewFailure.
 */
#include "tools/socketcand_jobs.h"

#include <algorithm>

#include "tools/numbers.h"

namespace kodr::tools::socketcand {

namespace {

constexpr int kExtendedDigits = 8;
constexpr int kStandardDigits = 3;

std::string Text(CanId id) {
  std::string out;
  AppendHex(out, id.id, id.extended ? kExtendedDigits : kStandardDigits);
  return out;
}

// Whether a content filter sees a change from `last` to `frame`.
bool Changed(const Frame& mask, const std::optional<Frame>& last, const Frame& frame) {
  // The first frame and a changed length count as a change whatever the mask says.
  if (!last || last->length != frame.length) return true;
  const std::size_t compared = std::min(mask.length, frame.length);
  for (std::size_t i = 0; i < compared; ++i) {
    // XOR leaves the bits that differ, the mask those that matter: 0x12 to 0x13 under mask 0xF0
    // gives 0x01 & 0xF0 = 0, no change.
    if (((last->data[i] ^ frame.data[i]) & mask.data[i]) != 0) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> Jobs::Apply(const Add& add, Time now) {
  const CanId id = IdOf(add.send.frame);
  // Only a new identifier counts against the limit, so a client with 64 cyclic frames can still
  // replace one.
  if (!cyclic_.contains(id) && cyclic_.size() >= kMaxCyclic) {
    return "a client may have " + std::to_string(kMaxCyclic) + " cyclic frames";
  }
  // With `now` as its next time the frame is due at the following Due; `failing` starts again as
  // false.
  cyclic_.insert_or_assign(id, Cyclic{add.send.frame, add.interval, now});
  return std::nullopt;
}

std::optional<std::string> Jobs::Apply(const Update& update) {
  const auto found = cyclic_.find(IdOf(update.send.frame));
  if (found == cyclic_.end()) return "no cyclic frame " + Text(IdOf(update.send.frame));
  found->second.frame = update.send.frame;
  return std::nullopt;
}

std::optional<std::string> Jobs::Apply(const Delete& remove) {
  if (cyclic_.erase(remove.id) == 0) return "no cyclic frame " + Text(remove.id);
  return std::nullopt;
}

std::optional<std::string> Jobs::Apply(const Receive& receive) {
  if (!receives_.contains(receive.id) && receives_.size() >= kMaxReceives) {
    return "a client may have " + std::to_string(kMaxReceives) + " subscriptions and filters";
  }
  // The emptied state lets the next frame through at once and drops a message still held for the
  // old subscription.
  receives_.insert_or_assign(receive.id, Subscription{receive.throttle, receive.mask, {}, {}, {}});
  return std::nullopt;
}

std::optional<std::string> Jobs::Apply(const Unsubscribe& unsubscribe) {
  if (receives_.erase(unsubscribe.id) == 0) {
    return "no subscription or filter for " + Text(unsubscribe.id);
  }
  return std::nullopt;
}

void Jobs::Clear() {
  cyclic_.clear();
  receives_.clear();
}

bool Jobs::Pass(const Frame& frame, const std::string& message, Time now) {
  const auto found = receives_.find(IdOf(frame));
  if (found == receives_.end()) return false;
  Subscription& s = found->second;
  if (s.mask) {
    const bool changed = Changed(*s.mask, s.last, frame);
    // Stored even if the throttle then holds the frame: changes are measured from the last frame
    // received, not the last one passed.
    s.last = frame;
    if (!changed) return false;
  }
  // With a throttle of 100 ms and a pass at 0, a frame at 40 is held, one at 70 replaces it, and
  // Due releases that at 100.
  if (s.passed && now < *s.passed + s.throttle) {
    s.held = message;
    return false;
  }
  s.passed = now;
  // Otherwise Due would release an older message after this newer one.
  s.held.reset();
  return true;
}

Jobs::Work Jobs::Due(Time now) {
  Work work;
  for (auto& [id, job] : cyclic_) {
    if (job.next > now) continue;
    work.sends.push_back(job.frame);
    // A timer that fell behind starts afresh rather than sending what it missed at once.
    job.next += job.interval;
    // With an interval of 10 and next at 100, a call at 105 gives 110; a call at 135 finds 110
    // already past and gives 145.
    if (job.next <= now) job.next = now + job.interval;
  }
  for (auto& [id, s] : receives_) {
    // Pass holds a message only once `passed` is set, so `held` implies that `passed` has a value.
    if (!s.held || now < *s.passed + s.throttle) continue;
    work.released.push_back(std::move(*s.held));
    s.held.reset();
    // A release counts as a pass and starts a new throttle period.
    s.passed = now;
  }
  return work;
}

std::optional<Jobs::Time> Jobs::Next() const {
  std::optional<Time> next;
  const auto earliest = [&](Time t) { next = next ? std::min(*next, t) : t; };
  for (const auto& [id, job] : cyclic_) earliest(job.next);
  for (const auto& [id, s] : receives_) {
    if (s.held) earliest(*s.passed + s.throttle);
  }
  return next;
}

bool Jobs::NewFailure(const Frame& frame, bool sent) {
  const auto found = cyclic_.find(IdOf(frame));
  if (found == cyclic_.end()) return false;
  // Of several failures in a row only the first is news; a success in between makes the next one
  // news again.
  const bool news = !sent && !found->second.failing;
  found->second.failing = !sent;
  return news;
}

}  // namespace kodr::tools::socketcand
