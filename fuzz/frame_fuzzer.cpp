// The framings on every connection, taken apart and put together again: the driver
// endpoint's frames and hellos, the transport protocol's requests and answers, and the
// unit requests that the simulated unit reads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_support.h"
#include "protocol/driver_frame.h"
#include "protocol/rnx_frame.h"
#include "protocol/unit_stream.h"
#include "sim/unit/records.h"

namespace {

namespace driver = kodr::protocol::driver;
namespace rnx = kodr::protocol::rnx;
namespace stream = kodr::protocol::stream;
using kodr::fuzz::Check;

// The three-iterator std::equal never looks at where bytes ends, so bytes must be at least as long
// as encoded. Callers come here only after decoding those same bytes succeeded.
template <typename A>
bool Begins(std::span<const std::uint8_t> bytes, const A& encoded) {
  return std::equal(encoded.begin(), encoded.end(), bytes.begin());
}

void DriverFrames(std::span<const std::uint8_t> bytes) {
  // The decoder is told which magic to expect, so the same bytes are tried as a request and as an
  // answer.
  for (const std::uint32_t magic : {driver::kRequestMagic, driver::kAnswerMagic}) {
    if (const auto h = driver::DecodeHeader(bytes, magic)) {
      Check(h->length <= driver::kMaxFrameBuffer, "a decoded frame stays within the limit");
      Check(Begins(bytes, driver::EncodeHeader(*h)), "a frame header encodes back unchanged");
    }
  }
  if (const auto hello = driver::DecodeHello(bytes)) {
    Check(Begins(bytes, driver::EncodeHello(*hello)), "a hello encodes back unchanged");
  }
}

void TransportFrames(std::span<const std::uint8_t> bytes) {
  if (const auto h = rnx::DecodeRequestHeader(bytes)) {
    Check(h->length <= rnx::kMaxTransfer, "a decoded request stays within the limit");
    // Unlike the driver frames, this compares decoded fields and not bytes, so a difference that
    // none of these fields shows would pass. Testing again first keeps a failed second decode from
    // being dereferenced.
    const auto again = rnx::DecodeRequestHeader(rnx::EncodeRequestHeader(*h));
    Check(again && again->operation == h->operation && again->address == h->address &&
              again->length == h->length,
          "a request header survives encoding");
  }
  if (const auto h = rnx::DecodeAnswerHeader(bytes)) {
    Check(h->length <= rnx::kMaxTransfer, "a decoded answer stays within the limit");
    const auto again = rnx::DecodeAnswerHeader(rnx::EncodeAnswerHeader(*h));
    Check(again && again->result == h->result && again->length == h->length,
          "an answer header survives encoding");
  }
}

void UnitRequests(std::span<const std::uint8_t> bytes) {
  // span::first must not be asked for more than the span holds, hence the min; a shorter input
  // goes in whole, as a truncated request.
  const auto transmit = bytes.first(std::min(bytes.size(), stream::TransmitRequest::kFullSize));
  const auto decoded = kodr::sim::unit::DecodeTransmitRequest(transmit);
  if (decoded.frame) {
    Check(decoded.frame->length <= 8, "a decoded transmit carries a classic frame");
  }
  // The result is dropped because either verdict is acceptable for arbitrary bytes. An input of
  // 200 bytes is cut to 104, one of 10 is passed as it is.
  kodr::sim::unit::ValidStreamStart(bytes.first(std::min(bytes.size(), std::size_t{104})));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  DriverFrames(bytes);
  TransportFrames(bytes);
  UnitRequests(bytes);
  return 0;
}
