// The transport library that reaches a unit's address space, bound by name at load.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "protocol/transport_functions.h"

namespace kodr::transport {

constexpr std::size_t kMessageSize = 256;
using Message = std::array<char, kMessageSize>;

// One row of a binding table; a row with an empty library name ends the table.
struct BindRow {
  const char* library;
  const char* function;
  void** target;
  const char* minimumVersion;
};

// Binds each row from `directory`; returns true when every row bound, else false with
// the last failure's text in `message`. Unbound targets are null.
bool BindTable(std::span<const BindRow> rows, const std::string& directory, Message& message);

// Binds the transport library from the system directory (at library load).
bool Bind(const std::string& systemDirectory, Message& message);

// The four functions the library calls. An unbound function answers as a missing
// device would: Open gives 0, the others the transport's "no device" result.
std::uint16_t Open(std::span<const std::uint8_t> unitHead, std::uint16_t port);
std::uint16_t Read(std::uint16_t handle, std::uint32_t address, std::span<std::uint8_t> buffer);
std::uint16_t Write(std::uint16_t handle, std::uint32_t address,
                    std::span<const std::uint8_t> buffer);
std::uint16_t Close(std::uint16_t handle);

constexpr std::uint16_t kNoDevice = 65;

}  // namespace kodr::transport
