#include "platform/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/registry_file.h"
#include "platform/system.h"

namespace kodr::platform {
namespace {

// A class key export is a few kilobytes; a file beyond this is not one and counts as
// unreadable rather than being loaded into memory.
constexpr std::size_t kMaxRegistryFileSize = 64 * 1024 * 1024;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The whole file, or nullopt when it is missing, not a regular file, too large or fails
// to read.
std::optional<std::vector<std::uint8_t>> ReadRegistryFile(const std::string& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
    if (bytes.size() > kMaxRegistryFileSize) return std::nullopt;
  }
}

}  // namespace

std::string RegistryFilePath() {
  std::optional<std::string> path = Environment("KODR_REGISTRY");
  if (path && !path->empty()) return *path;
  return "/etc/kodr/registry.reg";
}

std::optional<RegistryKey> RegistryKey::OpenLocalMachine(std::string_view path) {
  // Read anew on every open: devices may be registered between two scans. The library
  // logs nothing, so the parser's diagnostics are dropped here; the tools show them.
  const std::optional<std::vector<std::uint8_t>> bytes = ReadRegistryFile(RegistryFilePath());
  if (!bytes) return std::nullopt;
  auto tree = std::make_shared<const RegistryTree>(ParseRegistryFile(*bytes).tree);
  const RegistryTreeNode* node = tree->FindKey(path);
  if (node == nullptr) return std::nullopt;
  return RegistryKey(std::move(tree), node);
}

std::optional<RegistryKey> RegistryKey::OpenSubkey(std::string_view name) const {
  const RegistryTreeNode* node = node_->FindKey(name);
  if (node == nullptr) return std::nullopt;
  return RegistryKey(owner_, node);
}

std::optional<std::string> RegistryKey::SubkeyName(std::uint32_t index) const {
  const auto& subkeys = node_->subkeys();
  if (index >= subkeys.size()) return std::nullopt;
  return subkeys[index]->name();
}

std::optional<std::string> RegistryKey::ValueName(std::uint32_t index) const {
  const auto& values = node_->values();
  if (index >= values.size()) return std::nullopt;
  return values[index].name;
}

std::optional<RegistryValue> RegistryKey::QueryValue(std::string_view name,
                                                     std::size_t capacity) const {
  const RegistryValue* value = node_->FindValue(name);
  if (value == nullptr || value->data.size() > capacity) return std::nullopt;
  return *value;
}

}  // namespace kodr::platform
