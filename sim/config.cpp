/*
 * Turns the text of a simulation configuration into a Config, or into a ConfigError with the line
 * at fault. Parser reads line by line: a section header adds an entry to the config and installs a
 * setter for each key that section takes, and the key lines after it run those setters. Whatever
 * depends on the rest of the text, such as bus names, shared claims and missing device
 * identifiers, is noted in PendingDevice records and settled by Resolve after the last line.
 * DefaultConfig builds a small setup directly, without the parser.
 */
#include "sim/config.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "platform/socket.h"

namespace kodr::sim {

namespace {

constexpr int kMaxChannels = 4;
constexpr std::size_t kMaxDeviceName = 99;  // the registry's DeviceName field holds 100 bytes
constexpr std::size_t kMaxModel = 49;       // the board name request holds 50 UTF-16 units
constexpr const char* kDefaultBus = "main";

using Reason = std::optional<std::string>;

// Also strips '\r', so text with CRLF line ends reads the same as text with LF. A string of
// nothing but blanks gives an empty view.
std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\f\v");
  return s.substr(first, last - first + 1);
}

std::string Quoted(std::string_view s) {
  return "'" + std::string(s) + "'";
}

// Letters, digits, '_', '-' and '.', not starting with '.': usable in file names.
bool IsName(std::string_view s, std::size_t maxLength) {
  // Refusing a leading '.' also rules out "." and "..", which would name directories.
  if (s.empty() || s.size() > maxLength || s.front() == '.') return false;
  for (const char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool IsPrintable(std::string_view s) {
  for (const char c : s) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first comparison; where
    // it is unsigned they fail the second. Either way text outside ASCII is refused. An empty
    // string passes.
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Decimal or 0x hexadecimal, with an optional minus sign; nullopt unless the whole text
// is one number that fits.
std::optional<std::int64_t> ParseInteger(std::string_view s) {
  // The sign comes off first so that the prefix test sees the digits: "-0x10" becomes "10" in base
  // 16, magnitude 16, result -16.
  const bool negative = !s.empty() && s.front() == '-';
  if (negative) s.remove_prefix(1);
  int base = 10;
  // A bare "0x" is too short to count as a prefix; it is read as decimal, stops at the 'x' and
  // fails the check that the whole text was used.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  }
  // Catches what is left of "-" alone and a second sign, as in "--5" or "0x-5".
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  // The cap of 2^40 leaves room for the full 32-bit ranges the setters ask for, and keeps the cast
  // to a signed value and its negation below free of overflow.
  if (error != std::errc{} || end != s.data() + s.size() || magnitude > (1ull << 40)) {
    return std::nullopt;
  }
  const auto value = static_cast<std::int64_t>(magnitude);
  return negative ? -value : value;
}

// Parses text into `out`, which is written only on success. The caller must pass limits that fit
// T, because the cast does not check them again.
template <typename T>
Reason Integer(std::string_view text, std::int64_t min, std::int64_t max, T& out) {
  const auto value = ParseInteger(text);
  if (!value) return "bad number " + Quoted(text);
  if (*value < min || *value > max) {
    return "value " + Quoted(text) + " out of range " + std::to_string(min) + " to " +
           std::to_string(max);
  }
  out = static_cast<T>(*value);
  return std::nullopt;
}

std::optional<std::array<std::uint8_t, 4>> ParseAddress(std::string_view text) {
  std::array<std::uint8_t, 4> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto dot = text.find('.');
    const std::string_view part = i + 1 < out.size() ? text.substr(0, dot) : text;
    // The first three parts must be followed by a dot and the last must not be. "1.2.3" fails at
    // the third part, which has no dot after it; "1.2.3.4.5" fails at the fourth, where "4.5"
    // still holds one.
    if ((i + 1 < out.size()) == (dot == std::string_view::npos)) return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // Digits are read as decimal even with leading zeros, so "010" is 10. The length limit refuses
    // longer padding such as "0001".
    if (part.empty() || part.size() > 3 || error != std::errc{} ||
        end != part.data() + part.size() || value > 255) {
      return std::nullopt;
    }
    out[i] = static_cast<std::uint8_t>(value);
    if (i + 1 < out.size()) text.remove_prefix(dot + 1);
  }
  return out;
}

// A bus named by a device, kept with its line because the bus may be declared further down; an
// unknown name can then still be reported where it was written.
struct BusRef {
  std::string name;
  int line = 0;
};

// A device section while it is read: what resolves only at the end of the file.
struct PendingDevice {
  int line = 0;  // of the section header
  std::optional<BusRef> all;
  std::map<int, BusRef> single;  // channel -> bus
  int addressLine = 0;           // of a unit's address key, else the header
  int idLine = 0;                // of the device_id key; 0 without one
  int socketLine = 0;            // of a board's socket key; 0 without one
  int tcpLine = 0;               // of a board's last tcp_ key; 0 without one
};

// A device's claim on something only one device may have, for finding the second one.
struct Claim {
  int line = 0;
  std::string device;
  std::string what;  // as the message names it
};

// Serves one text: Run moves the finished config out, and the name sets keep what they collected,
// so each parse needs a new Parser.
class Parser {
 public:
  explicit Parser(std::string_view fileName) : file_(fileName) {}

  std::variant<Config, ConfigError> Run(std::string_view text) {
    std::size_t start = 0;
    // Lines count from 1, which leaves 0 free to mean "key not given" in PendingDevice.
    for (int line = 1;; ++line) {
      const auto newline = text.find('\n', start);
      std::string_view raw = text.substr(
          start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
      // The comment is cut before anything else looks at the line, so no name or value can contain
      // '#'.
      raw = raw.substr(0, raw.find('#'));
      line_ = line;
      if (Reason r = Line(Trim(raw))) return ConfigError{file_, line, *r};
      // Tested after the line was handled, so a last line without a newline still counts. Text
      // that ends in a newline gives one more, empty line, which Line accepts.
      if (newline == std::string_view::npos) break;
      start = newline + 1;
    }
    if (auto error = Resolve()) return *error;
    // config_ is a member, so without the explicit move the whole configuration would be copied
    // into the result.
    return std::move(config_);
  }

 private:
  using Setter = std::function<Reason(std::string_view)>;

  // Handles one trimmed line and returns why it is refused, or nullopt. Run adds the file and line
  // number, so the reasons carry neither.
  Reason Line(std::string_view s) {
    if (s.empty()) return std::nullopt;
    if (s.front() == '[') return Section(s);
    // Splits at the first '=', so a value may contain further ones.
    const auto eq = s.find('=');
    if (eq == std::string_view::npos) return "expected 'key = value' or a [section]";
    const std::string_view key = Trim(s.substr(0, eq));
    const std::string_view value = Trim(s.substr(eq + 1));
    if (sectionKind_.empty()) return "key " + Quoted(key) + " outside a section";
    if (key.empty()) return "missing key";
    // Keys are remembered per section, as Section clears the set. The same key may therefore
    // appear again under another header.
    if (!seenKeys_.insert(std::string(key)).second) return "duplicate key " + Quoted(key);
    if (value.empty()) return "missing value for " + Quoted(key);
    // device_ is null inside a [bus] section, so there `bus` and `bus.N` fall through to the
    // setter lookup and are reported as unknown keys.
    if (key.starts_with("bus.") && device_) return ChannelBus(key.substr(4), value);
    if (key == "bus" && device_) {
      device_->all = BusRef{std::string(value), line_};
      return std::nullopt;
    }
    const auto setter = setters_.find(std::string(key));
    if (setter == setters_.end()) {
      return "unknown key " + Quoted(key) + " in [" + sectionKind_ + "]";
    }
    return setter->second(value);
  }

  Reason Section(std::string_view s) {
    // A lone "[" fails here too, since its last character is not ']'. Past this test the text has
    // at least two characters, and the size() - 2 below cannot wrap.
    if (s.back() != ']') return "section header must end with ']'";
    const std::string_view inner = Trim(s.substr(1, s.size() - 2));
    // Splits "board  CAN000" into the kind "board" and the name "CAN000". Further blanks stay
    // inside the name, where IsName refuses them.
    const auto blank = inner.find_first_of(" \t");
    const std::string_view kind = inner.substr(0, blank);
    const std::string_view name =
        blank == std::string_view::npos ? std::string_view{} : Trim(inner.substr(blank + 1));
    if (kind != "bus" && kind != "board" && kind != "unit") {
      return "unknown section " + Quoted(kind);
    }
    if (name.empty()) return "section [" + std::string(kind) + "] needs a name";
    if (!IsName(name, kMaxDeviceName)) {
      return "bad name " + Quoted(name) + " (letters, digits, '_', '-', '.'; at most 99)";
    }
    sectionKind_ = std::string(kind);
    // Everything tied to the previous section goes before the new one adds its own. A setter left
    // behind would let a key of this section change the previous section's entry.
    seenKeys_.clear();
    setters_.clear();
    device_ = nullptr;
    if (kind == "bus") return BusSection(name);
    // Boards and units share one set of names, so a unit cannot repeat a board's name. Buses have
    // their own set, and a bus may be called the same as a device.
    if (!deviceNames_.insert(std::string(name)).second) {
      return "duplicate device name " + Quoted(name);
    }
    return kind == "board" ? BoardSection(name) : UnitSection(name);
  }

  Reason BusSection(std::string_view name) {
    if (!busNames_.insert(std::string(name)).second) return "duplicate bus " + Quoted(name);
    config_.buses.push_back({std::string(name), TimingModel::kInstant});
    // The setter keeps the index and not a reference, because a later [bus] section may make the
    // vector reallocate.
    const std::size_t index = config_.buses.size() - 1;
    setters_["timing"] = [this, index](std::string_view v) -> Reason {
      if (v == "instant") {
        config_.buses[index].timing = TimingModel::kInstant;
      } else if (v == "real") {
        config_.buses[index].timing = TimingModel::kReal;
      } else {
        return "timing must be 'instant' or 'real', not " + Quoted(v);
      }
      return std::nullopt;
    };
    return std::nullopt;
  }

  // Keys every device has; `T` is BoardConfig or UnitConfig, reached through `get`
  // because the vectors may grow while later sections are read.
  template <typename T>
  void CommonKeys(std::function<T&()> get) {
    // idLine records that the key was given. The value could not tell, as 0 is a valid identifier;
    // SharedClaims and AssignDeviceIds both go by the line.
    setters_["device_id"] = [this, get](std::string_view v) -> Reason {
      std::int16_t id = 0;
      if (Reason r = Integer(v, -32768, 32767, id)) return r;
      // The library reads -1 as "no device": a device with it could never be opened.
      if (id == -1) return "device_id -1 stands for no device";
      get().deviceId = id;
      device_->idLine = line_;
      return std::nullopt;
    };
    setters_["model"] = [get](std::string_view v) -> Reason {
      if (v.size() > kMaxModel || !IsPrintable(v)) {
        return "model must be printable ASCII of at most 49 characters";
      }
      get().model = std::string(v);
      return std::nullopt;
    };
    // May come before or after the `bus.N` keys, since those are compared with the channel count
    // only in ResolveBuses.
    setters_["channels"] = [get](std::string_view v) {
      return Integer(v, 1, kMaxChannels, get().channels);
    };
  }

  Reason BoardSection(std::string_view name) {
    config_.boards.push_back({});
    const std::size_t index = config_.boards.size() - 1;
    // Spelled out as std::function because CommonKeys deduces T from it; a plain lambda would not
    // match the parameter. Each call looks the entry up again by index.
    std::function<BoardConfig&()> get = [this, index]() -> BoardConfig& {
      return config_.boards[index];
    };
    get().name = std::string(name);
    CommonKeys(get);
    setters_["device_type"] = [get](std::string_view v) -> Reason {
      std::int32_t type = 0;
      if (Reason r = Integer(v, INT32_MIN, INT32_MAX, type)) return r;
      // These two types are the ones UnitSection accepts, so the type alone tells a board from a
      // unit.
      if (type == 3 || type == 20) return "a board's device_type must not be 3 or 20";
      get().deviceType = type;
      return std::nullopt;
    };
    setters_["board_id"] = [get](std::string_view v) {
      return Integer(v, 0, UINT32_MAX, get().boardId);
    };
    // Setting the line is what enters the path into SharedClaims; a board that leaves the key out
    // makes no socket claim.
    setters_["socket"] = [this, get](std::string_view v) -> Reason {
      if (!IsPrintable(v)) return "socket path must be printable";
      get().socket = std::string(v);
      device_->socketLine = line_;
      return std::nullopt;
    };
    // The lowest port accepted is 1 because a stored port of 0 stands for no TCP listener.
    setters_["tcp_port"] = [this, get](std::string_view v) {
      device_->tcpLine = line_;
      return Integer(v, 1, 65535, get().tcpPort);
    };
    setters_["tcp_address"] = [this, get](std::string_view v) -> Reason {
      const auto address = ParseAddress(v);
      if (!address) return "bad tcp_address " + Quoted(v) + " (dotted IPv4)";
      if ((*address)[0] != 127) return "tcp_address " + Quoted(v) + " is not in 127.0.0.0/8";
      get().tcpAddress = *address;
      device_->tcpLine = line_;
      return std::nullopt;
    };
    setters_["rom_revision"] = [get](std::string_view v) {
      return Integer(v, INT32_MIN, INT32_MAX, get().romRevision);
    };
    setters_["board_revision"] = [get](std::string_view v) {
      return Integer(v, INT32_MIN, INT32_MAX, get().boardRevision);
    };
    setters_["firmware"] = [get](std::string_view v) {
      return Integer(v, INT32_MIN, INT32_MAX, get().firmwareVersion);
    };
    // One record per device in the order of the file, boards and units mixed. boardPending_ gains
    // an entry together with config_.boards, so index i means the same board in both.
    pending_.push_back({line_, std::nullopt, {}, line_});
    boardPending_.push_back(pending_.size() - 1);
    // Points into a vector that grows with the next device section. Section resets it before that
    // happens, so it must not be kept beyond the current section.
    device_ = &pending_.back();
    return std::nullopt;
  }

  Reason UnitSection(std::string_view name) {
    config_.units.push_back({});
    const std::size_t index = config_.units.size() - 1;
    std::function<UnitConfig&()> get = [this, index]() -> UnitConfig& {
      return config_.units[index];
    };
    get().name = std::string(name);
    CommonKeys(get);
    setters_["device_type"] = [get](std::string_view v) -> Reason {
      std::int32_t type = 0;
      if (Reason r = Integer(v, INT32_MIN, INT32_MAX, type)) return r;
      if (type != 3 && type != 20) return "a unit's device_type must be 20 or 3";
      get().deviceType = type;
      return std::nullopt;
    };
    // Until this key is read, addressLine holds the line of the header, which is where a clash is
    // reported for a unit that leaves its address out.
    setters_["address"] = [this, get](std::string_view v) -> Reason {
      const auto address = ParseAddress(v);
      if (!address) return "bad address " + Quoted(v) + " (dotted IPv4)";
      if ((*address)[0] != 127) return "address " + Quoted(v) + " is not in 127.0.0.0/8";
      get().address = *address;
      device_->addressLine = line_;
      return std::nullopt;
    };
    setters_["port"] = [get](std::string_view v) { return Integer(v, 1, 65535, get().port); };
    setters_["product"] = [get](std::string_view v) {
      return Integer(v, 0, 0xFFFF, get().product);
    };
    setters_["product_number"] = [get](std::string_view v) {
      return Integer(v, 0, 0xFF, get().productNumber);
    };
    setters_["unit_device"] = [get](std::string_view v) {
      return Integer(v, -32768, 32767, get().unitDevice);
    };
    setters_["serial"] = [get](std::string_view v) -> Reason {
      if (v.size() > 13 || !IsPrintable(v)) {
        return "serial must be printable ASCII of at most 13 characters";
      }
      get().serial = std::string(v);
      return std::nullopt;
    };
    setters_["restricted"] = [get](std::string_view v) -> Reason {
      if (v == "yes" || v == "true" || v == "1") {
        get().restricted = true;
      } else if (v == "no" || v == "false" || v == "0") {
        get().restricted = false;
      } else {
        return "restricted must be yes or no, not " + Quoted(v);
      }
      return std::nullopt;
    };
    // Milliseconds, up to one hour; the hold time below goes up to one minute.
    setters_["owner_grace_ms"] = [get](std::string_view v) {
      return Integer(v, 0, 3600000, get().ownerGraceMs);
    };
    setters_["stream_hold_ms"] = [get](std::string_view v) {
      return Integer(v, 0, 60000, get().streamHoldMs);
    };
    pending_.push_back({line_, std::nullopt, {}, line_});
    unitPending_.push_back(pending_.size() - 1);
    device_ = &pending_.back();
    return std::nullopt;
  }

  // Checks the channel only against the general limit, 0 to 3. The device's own count may not have
  // been read yet.
  Reason ChannelBus(std::string_view channelText, std::string_view bus) {
    int channel = 0;
    if (Reason r = Integer(channelText, 0, kMaxChannels - 1, channel)) {
      return "bad channel in 'bus." + std::string(channelText) + "': " + *r;
    }
    device_->single[channel] = BusRef{std::string(bus), line_};
    return std::nullopt;
  }

  // Channel buses and addresses, once every bus is known.
  std::optional<ConfigError> Resolve() {
    // Runs step by step over the devices, so with several mistakes the one reported is the first
    // these steps meet, not necessarily the one highest in the file.
    for (std::size_t i = 0; i < boardPending_.size(); ++i) {
      auto& board = config_.boards[i];
      if (auto e = ResolveBuses(pending_[boardPending_[i]], board.channels, board.channelBus)) {
        return e;
      }
    }
    std::map<std::array<std::uint8_t, 4>, std::string> addresses;
    for (std::size_t i = 0; i < unitPending_.size(); ++i) {
      auto& unit = config_.units[i];
      const PendingDevice& pending = pending_[unitPending_[i]];
      if (auto e = ResolveBuses(pending, unit.channels, unit.channelBus)) return e;
      // Every unit takes part, with or without an address key: two units that both leave it out
      // hold the same starting address, and the second is refused.
      const auto [it, fresh] = addresses.emplace(unit.address, unit.name);
      if (!fresh) {
        return ConfigError{
            file_, pending.addressLine,
            "unit " + Quoted(unit.name) + " has the address of unit " + Quoted(it->second)};
      }
    }
    if (auto e = SharedClaims()) return e;
    // Has to wait for the end of the text, because an identifier given explicitly further down
    // must not be handed to an earlier device.
    AssignDeviceIds();
    // Added only when some channel ended up on it and the text did not declare it. A declared bus
    // of that name keeps its own timing.
    if (needsDefaultBus_ && !busNames_.contains(kDefaultBus)) {
      config_.buses.push_back({kDefaultBus, TimingModel::kInstant});
    }
    return std::nullopt;
  }

  // Device identifiers, board sockets and board TCP endpoints are each one device's own;
  // the device that claims one second, in file order, is the mistake.
  std::optional<ConfigError> SharedClaims() const {
    // The prefixes "id ", "socket " and "tcp " keep the kinds of claim apart in one map. Boards
    // and units use the same "id " prefix, so their identifiers are compared with each other.
    std::map<std::string, std::vector<Claim>> claims;  // key -> its claims
    const auto claim = [&](std::string key, const Claim& c) {
      claims[std::move(key)].push_back(c);
    };
    for (std::size_t i = 0; i < boardPending_.size(); ++i) {
      const BoardConfig& b = config_.boards[i];
      const PendingDevice& p = pending_[boardPending_[i]];
      if (p.idLine != 0) {
        claim("id " + std::to_string(b.deviceId),
              {p.idLine, b.name, "device_id " + std::to_string(b.deviceId)});
      }
      if (p.socketLine != 0)
        claim("socket " + b.socket, {p.socketLine, b.name, "socket " + b.socket});
      if (b.tcpPort != 0) {
        const std::string endpoint = platform::Ipv4Endpoint{b.tcpAddress, b.tcpPort}.Text();
        claim("tcp " + endpoint, {p.tcpLine, b.name, "TCP endpoint " + endpoint});
      }
    }
    for (std::size_t i = 0; i < unitPending_.size(); ++i) {
      const UnitConfig& u = config_.units[i];
      const int line = pending_[unitPending_[i]].idLine;
      if (line != 0) {
        claim("id " + std::to_string(u.deviceId),
              {line, u.name, "device_id " + std::to_string(u.deviceId)});
      }
    }
    std::optional<ConfigError> first;
    for (auto& [key, list] : claims) {
      if (list.size() < 2) continue;
      // Boards were collected before units, so a list is not yet in file order when the two are
      // mixed in the text.
      std::sort(list.begin(), list.end(),
                [](const Claim& a, const Claim& b) { return a.line < b.line; });
      if (first && first->line <= list[1].line) continue;
      first = ConfigError{
          file_, list[1].line,
          Quoted(list[1].device) + " has the " + list[1].what + " of " + Quoted(list[0].device)};
    }
    return first;
  }

  // A device without device_id takes, in file order, the lowest identifier from 0 that no
  // other device has: the default board 0 and unit 1 stay what they were, and two
  // devices never share one by accident.
  void AssignDeviceIds() {
    std::set<int> used;
    // Keyed by the index in pending_, so walking the map follows the file across boards and units.
    // The pointers stay valid because no device is added any more.
    std::map<std::size_t, std::int16_t*> unset;  // pending index -> its identifier
    for (std::size_t i = 0; i < boardPending_.size(); ++i) {
      if (pending_[boardPending_[i]].idLine != 0) {
        used.insert(config_.boards[i].deviceId);
      } else {
        unset[boardPending_[i]] = &config_.boards[i].deviceId;
      }
    }
    for (std::size_t i = 0; i < unitPending_.size(); ++i) {
      if (pending_[unitPending_[i]].idLine != 0) {
        used.insert(config_.units[i].deviceId);
      } else {
        unset[unitPending_[i]] = &config_.units[i].deviceId;
      }
    }
    // Never has to go back, as each number below it is already in use. If the second of three
    // devices has identifier 1 and the others none, the first gets 0 and the third skips 0 and 1
    // and gets 2.
    int next = 0;
    for (auto& [index, id] : unset) {
      while (used.contains(next)) ++next;
      *id = static_cast<std::int16_t>(next);
      used.insert(next);
    }
  }

  // Fills one bus name per channel in three layers, each overriding the one before: the default
  // bus, the device's `bus`, then its `bus.N` keys. Two channels with `bus = a` and `bus.1 = b`
  // give a, b.
  std::optional<ConfigError> ResolveBuses(const PendingDevice& pending, int channels,
                                          std::vector<std::string>& out) {
    out.assign(static_cast<std::size_t>(channels), kDefaultBus);
    if (pending.all) {
      // Names written in the text must belong to a declared bus, the default name included.
      if (!busNames_.contains(pending.all->name)) {
        return ConfigError{file_, pending.all->line, "unknown bus " + Quoted(pending.all->name)};
      }
      out.assign(out.size(), pending.all->name);
    }
    for (const auto& [channel, ref] : pending.single) {
      if (channel >= channels) {
        return ConfigError{file_, ref.line,
                           "channel " + std::to_string(channel) + " out of range 0 to " +
                               std::to_string(channels - 1)};
      }
      if (!busNames_.contains(ref.name)) {
        return ConfigError{file_, ref.line, "unknown bus " + Quoted(ref.name)};
      }
      out[static_cast<std::size_t>(channel)] = ref.name;
    }
    // Looks at the final names, so a device whose channels were all moved to other buses does not
    // ask for the default one.
    for (const auto& bus : out) {
      if (bus == kDefaultBus) needsDefaultBus_ = true;
    }
    return std::nullopt;
  }

  std::string file_;
  Config config_;
  std::string sectionKind_;
  std::set<std::string> seenKeys_;
  // The setters capture `this`, so the parser must stay where it is while they exist.
  std::map<std::string, Setter> setters_;
  std::set<std::string> busNames_;
  std::set<std::string> deviceNames_;
  std::vector<PendingDevice> pending_;
  std::vector<std::size_t> boardPending_;
  std::vector<std::size_t> unitPending_;
  PendingDevice* device_ = nullptr;
  int line_ = 0;  // of the line being read
  bool needsDefaultBus_ = false;
};

}  // namespace

std::variant<Config, ConfigError> ParseConfig(std::string_view text, std::string_view fileName) {
  return Parser(fileName).Run(text);
}

// Nothing here passes through Resolve, so the identifiers and the bus of each channel are filled
// in by hand. Both devices have two channels on the same instant bus and can reach each other.
Config DefaultConfig() {
  Config config;
  config.buses.push_back({kDefaultBus, TimingModel::kInstant});
  BoardConfig board;
  board.name = "CAN000";
  board.deviceId = 0;
  board.channelBus.assign(2, kDefaultBus);
  config.boards.push_back(board);
  UnitConfig unit;
  unit.name = "NET000";
  unit.deviceId = 1;
  unit.channelBus.assign(2, kDefaultBus);
  config.units.push_back(unit);
  return config;
}

}  // namespace kodr::sim
