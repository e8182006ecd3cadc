// The transport library that reaches a unit's address space, bound by name at load.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kodr::transport {

constexpr std::size_t kMessageSize = 256;
using Message = std::array<char, kMessageSize>;

// Every function of the transport library, with the bytes of its arguments: on Windows
// it is looked up by its decorated name _RNX_<name>@<bytes>, elsewhere as RNX_<name>.
#define KODR_TRANSPORT_FUNCTIONS(X) \
  X(Find, 16)                       \
  X(Open, 12)                       \
  X(Read, 16)                       \
  X(Write, 16)                      \
  X(ReadWrite, 20)                  \
  X(Reset, 4)                       \
  X(Close, 4)                       \
  X(Set_Opt, 12)                    \
  X(NotifySetting, 12)              \
  X(IpChenge, 4)                    \
  X(Control, 20)                    \
  X(StopNotify, 8)                  \
  X(Multi_Open, 16)                 \
  X(Multi_Read, 16)                 \
  X(Multi_Write, 16)                \
  X(Multi_Reset, 4)                 \
  X(Multi_Close, 4)                 \
  X(Multi_Set_Opt, 12)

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
