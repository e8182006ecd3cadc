/*
 * Wraps the library's device and channel handles in objects that release them, and turns failing
 * result codes into Refused. A Device must outlive its Connections, which keep a reference to it
 * and disconnect through its id. A Receiver belongs to neither: TakeAll drains whichever
 * Connection it is given through the Receiver's own arrays, and Convert turns their contents into
 * Received entries. Whether the device is a board, found out once when it is opened, decides how
 * timing, bit rates and receive losses are handled.
 */
#include "tools/device.h"

#include <algorithm>

#include "cli/causes.h"
#include "platform/files.h"

namespace kodr::tools {

namespace {

// Builds "CALL on WHERE: TEXT (CODE)", then each cause on an indented line of its own. A code the
// library has no text for still shows its number.
std::string RefusalText(std::string_view call, std::string_view where, std::uint32_t code,
                        const std::vector<std::string>& causes) {
  char text[KODR_TEXT_BUFFER] = {};
  std::string message = std::string(call) + " on " + std::string(where) + ": ";
  if (CanGetErrorString(code, text) == KODR_SUCCESS) {
    message += text;
  } else {
    message += "unknown result";
  }
  message += " (" + std::to_string(code) + ")";
  for (const std::string& cause : causes) message += "\n  " + cause;
  return message;
}

// Another program holds the device or the channel: the way to share it.
std::vector<std::string> InUseCauses(std::uint32_t code, std::string_view where) {
  if (code != KODR_IN_USE_BY_OTHER_PROCESS) return {};
  return {"another program has " + std::string(where) +
          "; to share it, run kodr-socketcand on it and connect the programs to that"};
}

}  // namespace

Refused::Refused(std::string_view call, std::string_view where, std::uint32_t code,
                 const std::vector<std::string>& causes)
    : std::runtime_error(RefusalText(call, where, code, causes)), code_(code) {}

void Check(std::string_view call, std::string_view where, std::uint32_t code) {
  if (code != KODR_SUCCESS) throw Refused(call, where, code);
}

// Opens the device, reads its channel count and probes channel 0 to learn whether it is a board.
// If CanInit fails there is nothing to close, so that throw stays outside the try block.
Device::Device(std::string name) : name_(std::move(name)) {
  if (const std::uint32_t code = CanInit(name_.c_str(), &id_); code != KODR_SUCCESS) {
    const std::string systemDirectory =
        platform::SystemDirectory(reinterpret_cast<const void*>(&CanInit));
    std::vector<std::string> causes = InUseCauses(code, name_);
    for (std::string& cause : cli::FindCauses(name_, systemDirectory))
      causes.push_back(std::move(cause));
    throw Refused("CanInit", name_, code, causes);
  }
  try {
    std::uint16_t second = 0;
    Check("CanGetMaxChannels", name_, CanGetMaxChannels(id_, &channels_, &second));
    // Only a CAN FD controller has a CAN FD timing to read; units refuse with 20001.
    std::uint32_t bitrates[2];
    std::uint16_t segments[6];
    const std::uint32_t fd =
        CanGetCanFdTiming(id_, 0, &bitrates[0], &segments[0], &segments[1], &segments[2],
                          &bitrates[1], &segments[3], &segments[4], &segments[5]);
    // KODR_NOT_SUPPORTED is an answer here, not a failure: it marks a unit. Other failing codes
    // throw, so a device that could not be probed is not mistaken for a unit.
    if (fd != KODR_NOT_SUPPORTED) Check("CanGetCanFdTiming", name_, fd);
    board_ = fd == KODR_SUCCESS;
  } catch (const Refused&) {
    // The destructor does not run for an object whose constructor throws, so the device has to be
    // closed here.
    CanExit(id_);
    throw;
  }
}

Device::~Device() {
  CanExit(id_);
}

// The order is fixed: range check, timing, then connect, because the timing is set on a channel
// that is not yet connected. If a step throws, the destructor does not run and no disconnect is
// sent.
Connection::Connection(const Device& device, std::uint16_t channel, const TimingRequest& timing)
    : device_(device), channel_(channel), where_(device.name() + ":" + std::to_string(channel)) {
  if (channel >= device.channels()) Check("CanBusConnect", where_, KODR_CHANNEL_RANGE);
  ApplyTiming(device, channel, timing);
  const std::uint32_t code = CanBusConnect(device.id(), channel);
  if (code != KODR_SUCCESS) throw Refused("CanBusConnect", where_, code, InUseCauses(code, where_));
}

Connection::~Connection() {
  CanBusDisconnect(device_.id(), channel_);
}

// Sends one frame as a batch of one, which is why the fields are passed by address. On a timeout
// it also reads the channel's rates for the hint.
void Connection::Transmit(const Frame& frame) const {
  const std::uint32_t type = frame.type;
  const std::uint32_t id = frame.id;
  const std::uint16_t length = frame.length;
  const std::uint32_t code =
      CanTransmit(device_.id(), channel_, 1, &type, &id, &length, frame.data.data());
  if (code == KODR_SUCCESS) return;
  std::vector<std::string> causes;
  if (code == KODR_TIMEOUT) {
    std::string rates = "bit rate unknown";
    try {
      const auto [nominal, data] = BitRates();
      rates = RatesText(nominal, data);
    } catch (const Refused&) {  // the hint goes without the rate
    }
    causes.push_back("no other node acknowledged the frame on " + where_ + " (" + rates +
                     "): is another node connected at the same bit rate?");
  }
  throw Refused("CanTransmit", where_, code, causes);
}

// Asks the device afresh on each call; nothing is cached.
Connection::Status Connection::CheckStatus() const {
  Status s;
  Check("CanGetChannelStatus", where_,
        CanGetChannelStatus(device_.id(), channel_, &s.state, &s.transmitErrors, &s.receiveErrors));
  return s;
}

std::pair<std::uint32_t, std::uint32_t> Connection::BitRates() const {
  std::uint32_t nominal = 0;
  std::uint16_t segments[6];
  Check(
      "CanGetCanTiming", where_,
      CanGetCanTiming(device_.id(), channel_, &nominal, &segments[0], &segments[1], &segments[2]));
  // A unit has no data phase to read. For a board the nominal rate read above is dropped in favour
  // of the arbitration rate that comes with the data rate.
  if (!device_.board()) return {nominal, 0};
  std::uint32_t arbitration = 0;
  std::uint32_t data = 0;
  Check("CanGetCanFdTiming", where_,
        CanGetCanFdTiming(device_.id(), channel_, &arbitration, &segments[0], &segments[1],
                          &segments[2], &data, &segments[3], &segments[4], &segments[5]));
  return {arbitration, data};
}

// Reads batches until one comes back less than full. A channel holding exactly KODR_MAX_RECEIVE
// records therefore takes a second call, which returns 0.
std::vector<Received> Receiver::TakeAll(const Connection& connection) {
  std::vector<Received> out;
  for (;;) {
    // The count goes in as the room available and comes out as the number received, so it is reset
    // for each call.
    std::uint32_t count = KODR_MAX_RECEIVE;
    const std::uint32_t code =
        CanReceive(connection.device().id(), connection.channel(), &count, types_.data(),
                   ids_.data(), lengths_.data(), data_.data(), errors_.data(), ticks_.data());
    if ((code == KODR_RECEIVE_OVERFLOW || code == KODR_TRANSPORT_TIMEOUT) &&
        !connection.device().board()) {
      // A unit delivers what it had before a loss (records that found no room, or its
      // stream, which it connects again by itself), then the loss, once; what came after
      // the loss follows.
      Convert(count, out);
      // The entry has no tick, and goes after the records that came before the loss. The loop then
      // goes on whatever the count was, to fetch what followed.
      out.push_back({ErrorFrame(code), std::nullopt});
      continue;
    }
    // For a board, an overflow or transport timeout ends up here too and throws.
    Check("CanReceive", connection.where(), code);
    Convert(count, out);
    if (count < KODR_MAX_RECEIVE) return out;
  }
}

// One record can give two entries, one or none: an error code adds an error frame, and a CAN or
// CAN FD type adds the frame itself, both with the same tick.
void Receiver::Convert(std::uint32_t count, std::vector<Received>& out) const {
  for (std::size_t k = 0; k < std::min<std::size_t>(count, KODR_MAX_RECEIVE); ++k) {
    if (errors_[k] != 0) out.push_back({ErrorFrame(errors_[k]), ticks_[k]});
    if ((types_[k] & (KODR_MSG_CAN | KODR_MSG_CANFD)) == 0) continue;
    Received r{Frame{}, ticks_[k]};
    r.frame.type = types_[k];
    r.frame.id = ids_[k];
    r.frame.length = lengths_[k];
    // A remote frame keeps its requested length but carries no data. For others the length is
    // capped to one slot, so the copy cannot run into the next record; record 2 starts at 2 *
    // KODR_DATA_SLOT.
    if (!r.frame.Remote()) {
      r.frame.length = std::min<std::uint16_t>(r.frame.length, KODR_DATA_SLOT);
      std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(k * KODR_DATA_SLOT), r.frame.length,
                  r.frame.data.begin());
    }
    out.push_back(r);
  }
}

}  // namespace kodr::tools
