#include "tools/capture_file.h"

#include "platform/files.h"
#include "tools/pcapng.h"
#include "tools/socketcan_frame.h"

namespace kodr::tools {

std::unique_ptr<CaptureFile> CaptureFile::Create(const std::string& path,
                                                 const std::vector<std::string>& channels) {
  const bool standardOutput = path == "-";
  if (standardOutput) platform::BinaryStandardOutput();
  std::FILE* file = standardOutput ? stdout : std::fopen(path.c_str(), "wb");
  if (file == nullptr) return nullptr;
  std::unique_ptr<CaptureFile> capture(new CaptureFile(file, !standardOutput));
  bool written = capture->Put(pcapng::SectionHeader());
  for (const std::string& channel : channels) {
    written = written && capture->Put(pcapng::InterfaceDescription(channel));
  }
  if (!written || std::fflush(file) != 0) return nullptr;
  return capture;
}

CaptureFile::~CaptureFile() {
  if (owned_) std::fclose(file_);
}

bool CaptureFile::Write(std::size_t channel, WallMicros stamp, const Frame& frame) {
  const auto packet = pcapng::SocketCanPacket(ToSocketCan(frame));
  // Flushed per frame: a capture stopped at any point reads to its last frame, and a
  // reader at the end of a pipe sees each frame as it comes.
  return Put(pcapng::EnhancedPacket(static_cast<std::uint32_t>(channel),
                                    static_cast<std::uint64_t>(stamp), packet)) &&
         std::fflush(file_) == 0;
}

bool CaptureFile::Put(const std::vector<std::uint8_t>& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
}

}  // namespace kodr::tools
