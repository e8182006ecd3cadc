/*
 * Writes received frames either to a capture file or as text lines, and remembers in `outcome_`
 * why it stopped. Write passes a batch to Put frame by frame, and once the outcome is not kMore
 * the loop no longer starts. The options are held by reference and must outlive the object; the
 * stream and capture are not closed here.
 */
#include "tools/dump_output.h"

#include <algorithm>

namespace kodr::tools {

DumpOutput::DumpOutput(const DumpOptions& options, std::FILE* out, CaptureFile* capture)
    : options_(options), out_(out), capture_(capture), stamper_(options.stamps) {
  for (const ChannelArgument& argument : options.channels) {
    width_ = std::max(width_, argument.Name().size());
  }
}

DumpOutput::Outcome DumpOutput::Write(const DumpSource& source, std::span<const Stamped> batch) {
  for (std::size_t k = 0; k < batch.size() && outcome_ == Outcome::kMore; ++k) {
    outcome_ = Put(source, batch[k]);
  }
  if (outcome_ == Outcome::kMore && std::fflush(out_) != 0) outcome_ = Outcome::kOutputFailed;
  return outcome_;
}

DumpOutput::Outcome DumpOutput::Put(const DumpSource& source, const Stamped& r) {
  const WallMicros stamp = r.stamp;
  if (capture_ != nullptr) {
    if (!capture_->Write(source.index, stamp, r.frame)) return Outcome::kCaptureFailed;
  } else {
    line_.clear();
    // Both log options give the same compact line; the stamper is used by the aligned format
    // alone.
    if (options_.logLines || options_.logFile) {
      AppendLogStamp(line_, stamp);
      line_ += ' ';
      line_ += source.name;
      line_ += ' ';
      AppendCompact(line_, r.frame);
    } else {
      AppendLine(line_, stamper_.Next(stamp), source.name, width_, r.frame);
    }
    line_ += '\n';
    // Through the stream's own buffer: a terminal still gets each line as it is written.
    if (std::fwrite(line_.data(), 1, line_.size(), out_) != line_.size()) {
      return Outcome::kOutputFailed;
    }
  }
  // Counted after the frame is written: with a count of 3, the third frame is written and then
  // ends the output.
  if (options_.count && ++written_ >= *options_.count) return Outcome::kCountReached;
  return Outcome::kMore;
}

}  // namespace kodr::tools
