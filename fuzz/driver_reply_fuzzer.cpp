// A board's driver answering the library's requests with whatever the input says:
// buffers patched anywhere (receive counts above what was asked, data lengths above 64,
// any request result), refused calls, answers of the wrong size, broken frames and
// closed connections, while the input also chooses which calls the library makes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kodr.h"
#include "protocol/driver_frame.h"
#include "support/fake_driver.h"
#include "support/temp_dir.h"

namespace {

namespace frame = kodr::protocol::driver;
using kodr::fuzz::Check;
using kodr::fuzz::FuzzInput;

// Bounds the work of one input, however long it is.
constexpr int kMaxCalls = 32;
constexpr std::size_t kMaxPatches = 4;
constexpr std::size_t kMaxPatch = 16;

// The answers of the current input, taken by the driver's connection threads while the
// fuzzing thread waits inside a library call.
class Script {
 public:
  // The script only borrows the input, so End must be called before the input is destroyed.
  void Begin(FuzzInput* input) {
    std::lock_guard lock(mutex_);
    input_ = input;
  }
  // Waits on the mutex for an answer in progress, so no connection thread still reads the input
  // once this returns.
  void End() { Begin(nullptr); }

  // Builds the answer from a copy of the request: first the patches, then the mode decides how the
  // result is framed or damaged. The lock is held throughout, so two requests cannot interleave
  // their reads of the input. The order of those reads gives the input its meaning; changing it
  // changes what existing inputs do.
  std::vector<std::uint8_t> Answer(std::uint32_t code, std::span<const std::uint8_t> request) {
    std::lock_guard lock(mutex_);
    // Between inputs the driver behaves well, which the opening in LLVMFuzzerTestOneInput relies
    // on.
    if (input_ == nullptr) return kodr::test::FakeDriver::Echo(code, request);
    FuzzInput& in = *input_;
    std::vector<std::uint8_t> buffer(request.begin(), request.end());
    const std::uint8_t mode = in.Byte();
    const std::size_t patches = in.Byte() % (kMaxPatches + 1);
    // An empty buffer has no offset to patch, and the modulo below would divide by zero.
    for (std::size_t p = 0; p < patches && !buffer.empty(); ++p) {
      const std::size_t offset = in.U16() % buffer.size();
      // The length is 0 to 16, cut to the room behind the offset: at offset 60 of a 64-byte buffer
      // at most 4 bytes are asked for.
      const auto bytes =
          in.Bytes(std::min<std::size_t>(in.Byte() % (kMaxPatch + 1), buffer.size() - offset));
      std::copy(bytes.begin(), bytes.end(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    // Modes 0, 1 and 2 share the default, a well-formed successful answer, so patched contents
    // often get past the frame checks.
    switch (mode % 8) {
      case 3:  // the call fails
        return frame::EncodeAnswer(false, buffer);
      case 4:  // a buffer of another size
        buffer.resize(buffer.size() + 1 + in.Byte() % 64);
        if (in.Byte() % 2 == 0) buffer.resize(buffer.size() % request.size());
        return frame::EncodeAnswer(true, buffer);
      case 5: {  // the frame breaks off and the connection closes
        auto whole = frame::EncodeAnswer(true, buffer);
        // The remainder is below the full size, so at least the last byte is missing.
        whole.resize(in.U16() % whole.size());
        return whole;
      }
      case 6:  // no answer; the connection closes
        return {};
      case 7: {  // not an answer frame
        auto whole = frame::EncodeAnswer(true, buffer);
        // The mask is 1 to 255 and never 0, so one of the first four bytes really changes.
        whole[in.Byte() % 4] ^= static_cast<std::uint8_t>(1 + in.Byte() % 255);
        return whole;
      }
      default:
        return frame::EncodeAnswer(true, buffer);
    }
  }

 private:
  std::mutex mutex_;
  FuzzInput* input_ = nullptr;
};

// The member order matters: both paths are made from dir, and the driver's callback uses script.
// Members are destroyed in reverse, so the driver goes before the script and the directory. The
// constructor body runs after all of them exist and writes the registry file that names the
// driver's socket.
struct Setting {
  Setting() {
    std::ofstream(registry, std::ios::binary)
        << "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\"
           "{78A1C343-4539-11D3-B88D-00C04FAD5171}\\0000]\r\n"
           "\"CategoryType\"=dword:0000000d\r\n"
           "\"DriverDesc\"=\"KODR FUZZ-BOARD\"\r\n"
           "\"DeviceID\"=\"0\"\r\n"
           "\"DeviceType\"=dword:00000001\r\n"
           "\"DeviceName\"=\"FUZZ000\"\r\n"
           "\"SymbolicName\"=\""
        << driverPath << "\"\r\n";
  }
  kodr::test::TempDir dir;
  std::string registry = dir.Path("registry.reg");
  std::string driverPath = dir.Path("driver.sock");
  Script script;
  kodr::test::FakeDriver driver{driverPath,
                                [this](std::uint32_t code, std::span<const std::uint8_t> b) {
                                  return script.Answer(code, b);
                                }};
  std::int16_t id = -1;
};

// Built on the first call and shared by all inputs, so the board can stay open from one input to
// the next.
Setting& TheSetting() {
  static Setting setting;
  return setting;
}

void Receive(FuzzInput& in, std::int16_t id) {
  const std::uint16_t channel = in.Byte() % 4;
  const std::uint32_t wanted = in.Byte();
  // A request for 0 still gets arrays of one element, so that data() points at real storage.
  const std::size_t n = std::max<std::size_t>(wanted, 1);
  // Arrays of exactly the size asked for, so that a write past them is caught.
  std::vector<std::uint32_t> types(n), ids(n), errors(n);
  std::vector<std::uint16_t> lengths(n);
  std::vector<std::uint8_t> data(n * KODR_DATA_SLOT);
  std::vector<std::uint64_t> ticks(n);
  std::uint32_t count = wanted;
  const std::uint32_t r = CanReceive(id, channel, &count, types.data(), ids.data(), lengths.data(),
                                     data.data(), errors.data(), ticks.data());
  if (r != KODR_SUCCESS) {
    // The count is both input and output, so an error must not leave a number there that looks
    // like delivered messages.
    Check(count == wanted, "a failed receive leaves the count alone");
    return;
  }
  Check(count <= wanted, "a receive delivers at most what was asked for");
  for (std::uint32_t k = 0; k < count; ++k) {
    Check(lengths[k] <= KODR_DATA_SLOT, "a received length fits its slot");
  }
}

void Transmit(FuzzInput& in, std::int16_t id) {
  // The modulus admits 0 and one more than KODR_MAX_TRANSMIT, so that counts outside the limit can
  // be tried too, as far as one byte reaches.
  const std::uint32_t count = in.Byte() % (KODR_MAX_TRANSMIT + 2);
  const std::size_t n = std::max<std::size_t>(count, 1);
  std::vector<std::uint32_t> types(n), ids(n);
  std::vector<std::uint16_t> lengths(n);
  std::vector<std::uint8_t> data(n * KODR_DATA_SLOT);
  for (std::uint32_t k = 0; k < count; ++k) {
    types[k] = in.Byte();
    ids[k] = in.U32();
    // Lengths run from 0 to 69, past the 64 bytes that a CAN FD frame can carry.
    lengths[k] = static_cast<std::uint16_t>(in.Byte() % 70);
  }
  CanTransmit(id, in.Byte() % 4, count, types.data(), ids.data(), lengths.data(), data.data());
}

// Makes one library call chosen by the input. Results are mostly ignored, since an error is a fair
// reply to a bad answer; only Receive checks what comes back. The id is a reference because the
// last case replaces it.
void Call(FuzzInput& in, std::int16_t& id) {
  const std::uint16_t channel = in.Byte() % 4;
  std::uint32_t u1 = 0, u2 = 0, u3 = 0;
  std::uint16_t s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, s6 = 0;
  std::int16_t i1 = 0, i2 = 0, i3 = 0;
  std::int32_t v1 = 0, v2 = 0, v3 = 0;
  std::uint8_t b = 0;
  switch (in.Byte() % 14) {
    case 0:
      Receive(in, id);
      break;
    case 1:
      Transmit(in, id);
      break;
    case 2:
      CanGetChannelStatus(id, channel, &i1, &i2, &i3);
      break;
    case 3:
      CanGetCanTiming(id, channel, &u1, &s1, &s2, &s3);
      break;
    case 4:
      CanGetCanFdTiming(id, channel, &u1, &s1, &s2, &s3, &u2, &s4, &s5, &s6);
      break;
    case 5:
      CanGetChannelAcceptance(id, channel, &u1, &u2, &u3);
      break;
    case 6:
      CanGetCurrentDeviceInfo(id, in.Byte(), &v1, &v2, &v3);
      break;
    case 7:
      CanInpB(id, channel, in.Byte(), &b);
      break;
    case 8:
      CanInpD(id, channel, in.Byte(), &u1);
      break;
    case 9:
      CanGetMaxChannels(id, &s1, &s2);
      break;
    case 10:
      CanResetDevice(id);
      break;
    case 11:
      CanBusConnect(id, channel);
      break;
    case 12:
      CanSetCanTiming(id, channel, in.U32(), in.Byte(), in.Byte(), in.Byte());
      break;
    default:
      // The reopen meets scripted answers and may fail; the calls after it then run with whatever
      // id holds.
      CanExit(id);
      CanInit("FUZZ000", &id);
      break;
  }
}

}  // namespace

// The variable is set before the first input, so the library reads the registry file written by
// Setting. The 1 replaces a value already in the environment.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("KODR_REGISTRY", TheSetting().registry.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Setting& setting = TheSetting();
  // Each input starts from an open board, whatever the last one left.
  std::uint16_t first = 0, second = 0;
  // The id starts at -1, and an earlier input may have closed the board. Other errors do not lead
  // to a reopen.
  if (CanGetMaxChannels(setting.id, &first, &second) == KODR_INVALID_ID) {
    // This runs before Begin, while the driver still echoes, so a failure here is a real finding
    // and not the input's doing.
    Check(CanInit("FUZZ000", &setting.id) == KODR_SUCCESS, "the board opens");
  }
  FuzzInput in(std::span(data, size));
  setting.script.Begin(&in);
  // Stops after 32 calls or when the input is used up, whichever comes first.
  for (int call = 0; call < kMaxCalls && !in.empty(); ++call) Call(in, setting.id);
  // The script points at the local input, so it has to let go before this function returns.
  setting.script.End();
  return 0;
}
