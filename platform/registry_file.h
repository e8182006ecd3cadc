// Registry files in the regedit export format: a tree of keys and values, a parser that
// reports malformed lines by number and loads the rest, and a writer whose output the
// parser reads back unchanged. Pure code: no system calls, safe on any input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace kodr::platform {

// Orders names as the registry enumerates them: byte by byte after folding ASCII letters
// to upper case, so names that differ only in letter case are equal.
struct RegistryNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

struct RegistryNamedValue {
  std::string name;  // empty for the default value ("@")
  RegistryValue value;
};

// One key: its subkeys in enumeration order and its values in the order first set.
// Names must not contain line breaks; key names must not contain a backslash.
class RegistryTreeNode {
 public:
  explicit RegistryTreeNode(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  const std::vector<std::unique_ptr<RegistryTreeNode>>& subkeys() const { return subkeys_; }
  const std::vector<RegistryNamedValue>& values() const { return values_; }

  // The key at a backslash path below this one ("" is this key), letter case ignored;
  // nullptr when it does not exist. Empty path components are skipped.
  const RegistryTreeNode* FindKey(std::string_view path) const;
  // Finds or creates the key at a backslash path below this one, with its parents.
  RegistryTreeNode& AddKey(std::string_view path);

  const RegistryValue* FindValue(std::string_view name) const;
  // A value of the same name (letter case ignored) keeps its place and spelling and gets
  // the new type and data. Each setter returns this key for chaining.
  RegistryTreeNode& SetValue(std::string_view name, RegistryValue value);
  RegistryTreeNode& SetString(std::string_view name, std::string_view text);
  RegistryTreeNode& SetDword(std::string_view name, std::uint32_t value);
  RegistryTreeNode& SetBinary(std::string_view name, std::span<const std::uint8_t> bytes);

 private:
  std::string name_;
  std::vector<std::unique_ptr<RegistryTreeNode>> subkeys_;  // sorted by RegistryNameLess
  std::vector<RegistryNamedValue> values_;
  std::map<std::string, std::size_t, RegistryNameLess> value_index_;  // name -> values_ index
};

// The keys of HKEY_LOCAL_MACHINE.
class RegistryTree {
 public:
  RegistryTreeNode& root() { return root_; }
  const RegistryTreeNode& root() const { return root_; }
  RegistryTreeNode& AddKey(std::string_view path) { return root_.AddKey(path); }
  const RegistryTreeNode* FindKey(std::string_view path) const { return root_.FindKey(path); }

 private:
  RegistryTreeNode root_{"HKEY_LOCAL_MACHINE"};
};

struct RegistryDiagnostic {
  std::size_t line = 0;  // 1-based physical line
  std::string message;
};

struct RegistryParseResult {
  RegistryTree tree;
  std::vector<RegistryDiagnostic> diagnostics;
};

// Reads a regedit export: UTF-8 (with or without byte order mark) or UTF-16LE with byte
// order mark. Only HKEY_LOCAL_MACHINE (or HKLM) sections are kept. A malformed line is
// reported and skipped; a missing or wrong header line loads nothing. In a version 5.00
// file, hex(1), hex(2) and hex(7) data are UTF-16LE text and are delivered as UTF-8.
RegistryParseResult ParseRegistryFile(std::span<const std::uint8_t> bytes);

// A version 5.00 export in UTF-8 with CRLF line ends: every key in tree order (the root
// only when it has values), strings and dwords in their text forms, everything else as
// hex lists wrapped like regedit's. Text of hex(1), hex(2) and hex(7) values is written as
// UTF-16LE, with invalid UTF-8 replaced by U+FFFD.
std::string WriteRegistryFile(const RegistryTree& tree);

}  // namespace kodr::platform
