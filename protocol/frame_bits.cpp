#include "protocol/frame_bits.h"

#include <array>

#include "protocol/message_types.h"

namespace kodr::protocol {

namespace {

constexpr std::uint32_t kStandardIdBits = 11;
constexpr std::uint32_t kExtensionIdBits = 18;
constexpr std::uint32_t kClassicMaxLength = 8;
constexpr std::uint16_t kCrc15Polynomial = 0x4599;
// CAN FD uses the 17-bit CRC up to 16 data bytes, the 21-bit one above.
constexpr std::uint32_t kFdShortCrcLimit = 16;
constexpr std::uint32_t kFdShortCrcBits = 17;
constexpr std::uint32_t kFdLongCrcBits = 21;
constexpr std::uint32_t kStuffCountBits = 4;  // three Gray-coded bits and their parity
// CRC delimiter, acknowledgement slot and delimiter, end of frame, intermission.
constexpr std::uint32_t kCrcDelimiterBits = 1;
constexpr std::uint32_t kTrailerBits = 1 + 1 + 7 + 3;
// Data lengths of the CAN FD length codes 9 to 15.
constexpr std::array<std::uint32_t, 7> kFdLengths{12, 16, 20, 24, 32, 48, 64};

// The stuffed part of a frame, bit by bit: after five equal bits the transmitter inserts
// one of the other value, which counts toward the next run. A stuff bit goes out before
// the bit that follows the run, so it belongs to that bit's phase.
class Stuffer {
 public:
  void Put(bool bit, std::uint32_t& phase) {
    if (pending_) {
      ++phase;
      last_ = !last_;
      run_ = 1;
      pending_ = false;
    }
    run_ = bit == last_ && run_ > 0 ? run_ + 1 : 1;
    last_ = bit;
    ++phase;
    if (run_ == 5) pending_ = true;
    if (crc_) Crc(bit);
  }
  void PutField(std::uint32_t value, std::uint32_t bits, std::uint32_t& phase) {
    for (std::uint32_t k = bits; k-- > 0;) Put(((value >> k) & 1) != 0, phase);
  }
  // The classic CRC covers start of frame to the end of the data field.
  void StartCrc() { crc_ = true; }
  std::uint16_t TakeCrc() {
    crc_ = false;
    return crc15_;
  }
  // A stuff bit that the end of the run still calls for. CAN FD's first fixed stuff bit
  // takes its place, so only a classic frame sends it.
  std::uint32_t Pending() const { return pending_ ? 1 : 0; }

 private:
  void Crc(bool bit) {
    const bool feedback = bit != (((crc15_ >> 14) & 1) != 0);
    crc15_ = static_cast<std::uint16_t>((crc15_ << 1) & 0x7FFF);
    if (feedback) crc15_ ^= kCrc15Polynomial;
  }

  bool last_ = false;
  std::uint32_t run_ = 0;
  bool pending_ = false;
  bool crc_ = false;
  std::uint16_t crc15_ = 0;
};

std::uint8_t Byte(std::span<const std::uint8_t> data, std::uint32_t k) {
  return k < data.size() ? data[k] : 0;
}

std::uint32_t FdLengthCode(std::uint32_t& length) {
  if (length <= kClassicMaxLength) return length;
  for (std::uint32_t k = 0; k < kFdLengths.size(); ++k) {
    if (length <= kFdLengths[k]) {
      length = kFdLengths[k];
      return kClassicMaxLength + 1 + k;
    }
  }
  length = kFdLengths.back();
  return 15;
}

// Start of frame through the bit before the control field's own bits: the identifier
// and, for an extended one, the substitute remote request and identifier extension bits.
void PutArbitration(Stuffer& s, bool extended, std::uint32_t id, std::uint32_t& phase) {
  s.Put(false, phase);  // start of frame
  if (!extended) {
    s.PutField(id & 0x7FF, kStandardIdBits, phase);
    return;
  }
  s.PutField((id >> kExtensionIdBits) & 0x7FF, kStandardIdBits, phase);
  s.Put(true, phase);  // substitute remote request
  s.Put(true, phase);  // identifier extension
  s.PutField(id & 0x3FFFF, kExtensionIdBits, phase);
}

WireBits Classic(bool extended, bool remote, std::uint32_t id, std::uint32_t length,
                 std::span<const std::uint8_t> data) {
  WireBits bits;
  std::uint32_t& n = bits.nominal;
  Stuffer s;
  s.StartCrc();
  PutArbitration(s, extended, id, n);
  s.Put(remote, n);  // remote transmission request
  s.Put(false, n);   // identifier extension of a standard frame, reserved bit r1 of an extended
  s.Put(false, n);   // reserved bit r0
  const std::uint32_t code = length > kClassicMaxLength ? kClassicMaxLength : length;
  s.PutField(code, 4, n);
  if (!remote) {
    for (std::uint32_t k = 0; k < code; ++k) s.PutField(Byte(data, k), 8, n);
  }
  s.PutField(s.TakeCrc(), 15, n);
  n += s.Pending() + kCrcDelimiterBits + kTrailerBits;
  return bits;
}

WireBits Fd(bool extended, bool bitRateSwitch, std::uint32_t id, std::uint32_t length,
            std::span<const std::uint8_t> data) {
  WireBits bits;
  Stuffer s;
  PutArbitration(s, extended, id, bits.nominal);
  s.Put(false, bits.nominal);                 // remote request substitution
  if (!extended) s.Put(false, bits.nominal);  // identifier extension
  s.Put(true, bits.nominal);                  // FD format
  s.Put(false, bits.nominal);                 // reserved
  s.Put(bitRateSwitch, bits.nominal);
  // The data phase starts after the bit rate switch bit and ends with the CRC.
  std::uint32_t& fast = bitRateSwitch ? bits.data : bits.nominal;
  s.Put(false, fast);  // error state indicator: error active
  const std::uint32_t code = FdLengthCode(length);
  s.PutField(code, 4, fast);
  for (std::uint32_t k = 0; k < length; ++k) s.PutField(Byte(data, k), 8, fast);
  // Stuff count and CRC carry a fixed stuff bit before them and after every fourth bit.
  const std::uint32_t fixed =
      kStuffCountBits + (length <= kFdShortCrcLimit ? kFdShortCrcBits : kFdLongCrcBits);
  fast += fixed + 1 + (fixed - 1) / 4;
  bits.nominal += kCrcDelimiterBits + kTrailerBits;
  return bits;
}

}  // namespace

WireBits CountWireBits(std::uint32_t type, std::uint32_t id, std::uint32_t length,
                       std::span<const std::uint8_t> data) {
  const bool extended = (type & type::kExtended) != 0;
  if ((type & type::kCanFd) == 0) {
    return Classic(extended, (type & type::kRemote) != 0, id, length, data);
  }
  return Fd(extended, (type & type::kBitRateSwitch) != 0, id, length, data);
}

std::uint64_t WireNanos(const WireBits& bits, std::uint32_t nominalBitrate,
                        std::uint32_t dataBitrate) {
  if (nominalBitrate == 0) return 0;
  const std::uint64_t dataRate = dataBitrate != 0 ? dataBitrate : nominalBitrate;
  constexpr std::uint64_t kNanos = 1000000000ull;
  return (bits.nominal * kNanos + nominalBitrate / 2) / nominalBitrate +
         (bits.data * kNanos + dataRate / 2) / dataRate;
}

}  // namespace kodr::protocol
