// What kodr-dump makes of the frames its channels receive: lines in candump's formats on
// its output, or packets of a capture file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "tools/capture_file.h"
#include "tools/channel_feed.h"
#include "tools/device.h"
#include "tools/options.h"
#include "tools/stamps.h"

namespace kodr::tools {

// A dumped channel as its output shows it.
struct DumpSource {
  std::size_t index = 0;  // its interface in a capture
  std::string name;       // "CAN000:1"
};

class DumpOutput {
 public:
  // Lines go to `out` unless `capture` takes the frames; channel names are aligned to the
  // longest of `options`.
  DumpOutput(const DumpOptions& options, std::FILE* out, CaptureFile* capture);

  enum class Outcome { kMore, kCountReached, kOutputFailed, kCaptureFailed };
  // Writes the batch and flushes at its end. Any outcome but kMore ends the output: later
  // batches write nothing and get it again.
  Outcome Write(const DumpSource& source, std::span<const Stamped> batch);

 private:
  Outcome Put(const DumpSource& source, const Stamped& stamped);

  const DumpOptions& options_;
  std::FILE* out_;
  CaptureFile* capture_;
  Stamper stamper_;
  std::size_t width_ = 0;
  std::string line_;  // reused, so that a line costs no allocation
  std::uint64_t written_ = 0;
  Outcome outcome_ = Outcome::kMore;
};

}  // namespace kodr::tools
