// A pcapng capture file with one interface per channel, named after it ("CAN000:1").
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/frame_text.h"
#include "tools/stamps.h"

namespace kodr::tools {

class CaptureFile {
 public:
  // Empty when the file cannot be written; "-" is standard output.
  static std::unique_ptr<CaptureFile> Create(const std::string& path,
                                             const std::vector<std::string>& channels);
  ~CaptureFile();
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  // False when the file could not take it.
  bool Write(std::size_t channel, WallMicros stamp, const Frame& frame);

 private:
  CaptureFile(std::FILE* file, bool owned) : file_(file), owned_(owned) {}
  bool Put(const std::vector<std::uint8_t>& bytes);

  std::FILE* file_;
  bool owned_;  // closed with the capture; standard output is not
};

}  // namespace kodr::tools
