/*
 * Serves registry keys and values from a text file instead of a system registry. OpenLocalMachine
 * reads and parses the whole file into a tree; the keys opened from it point at nodes of that tree
 * and share its ownership. A key therefore shows the file as it was when its root was opened, and
 * later edits appear only through a new OpenLocalMachine.
 */
#include "platform/registry.h"

#include "platform/files.h"
#include "platform/registry_file.h"
#include "platform/system.h"

namespace kodr::platform {

std::string RegistryFilePath() {
  std::optional<std::string> path = Environment("KODR_REGISTRY");
  // A variable set to the empty string counts as unset.
  if (path && !path->empty()) return *path;
  return "/etc/kodr/registry.reg";
}

std::string RegistryName() {
  return "the registry file " + RegistryFilePath();
}

// Gives nothing when the file can be read, else a message for the user. Only reading is tried
// here, not parsing.
std::optional<std::string> RegistryUnreadable() {
  std::string why;
  if (ReadRegularFile(RegistryFilePath(), kMaxRegistryFileBytes, &why)) return std::nullopt;
  return RegistryName() + " cannot be read: " + why +
         " (KODR_REGISTRY names it; kodr-sim --registry writes one)";
}

std::optional<RegistryKey> RegistryKey::OpenLocalMachine(std::string_view path) {
  // Read anew on every open: devices may be registered between two scans. The library
  // logs nothing, so the parser's diagnostics are dropped here; the tools show them.
  const std::optional<std::vector<std::uint8_t>> bytes =
      ReadRegularFile(RegistryFilePath(), kMaxRegistryFileBytes);
  if (!bytes) return std::nullopt;
  auto tree = std::make_shared<const RegistryTree>(ParseRegistryFile(*bytes).tree);
  const RegistryTreeNode* node = tree->FindKey(path);
  if (node == nullptr) return std::nullopt;
  return RegistryKey(std::move(tree), node);
}

std::optional<RegistryKey> RegistryKey::OpenSubkey(std::string_view name) const {
  const RegistryTreeNode* node = node_->FindKey(name);
  if (node == nullptr) return std::nullopt;
  // Sharing the owner keeps the tree alive, and with it the node, even after the parent key is
  // gone.
  return RegistryKey(owner_, node);
}

std::optional<std::string> RegistryKey::SubkeyName(std::uint32_t index) const {
  const auto& subkeys = node_->subkeys();
  // Callers can count up from 0 until nothing comes back.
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
  // A value larger than the capacity looks the same as a missing one: 5 bytes with a capacity of 4
  // give nothing.
  if (value == nullptr || value->data.size() > capacity) return std::nullopt;
  return *value;
}

}  // namespace kodr::platform
