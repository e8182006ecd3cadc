/*
 * Builds the command and owner blocks of a channel as byte arrays and moves them through the
 * transport to the channel's addresses. A command exchange writes its block, reads the same
 * address back and takes the unit's status and answer from what was read. The owner block has an
 * address of its own, with one writer behind both claim and release. A failed transfer ends a call
 * at once and comes back as 22000 plus the transport's value.
 */
#include "dll/unit/command.h"

#include <array>

#include "dll/unit/checks.h"
#include "dll/unit/transport.h"
#include "protocol/unit_map.h"

namespace kodr::unit {

namespace {

namespace map = protocol::unit;
using Block = map::CommandBlock;
using OwnerLayout = map::OwnerBlock;

// Words not set here go out as zero, the status word among them.
std::array<std::uint8_t, Block::kSize> CommandBytes(std::uint32_t command, std::uint32_t parameter,
                                                    std::uint32_t value) {
  std::array<std::uint8_t, Block::kSize> b{};
  protocol::Put<Block::Command>(b, command);
  protocol::Put<Block::Parameter>(b, parameter);
  protocol::Put<Block::Value>(b, value);
  return b;
}

std::uint32_t WriteOwner(std::uint16_t handle, std::uint16_t channel, std::uint32_t processId,
                         std::uint32_t tag, std::uint32_t word2, std::uint32_t word3) {
  std::array<std::uint8_t, OwnerLayout::kSize> b{};
  protocol::Put<OwnerLayout::ProcessId>(b, processId);
  protocol::Put<OwnerLayout::Tag>(b, tag);
  protocol::Put<OwnerLayout::Word2>(b, word2);
  protocol::Put<OwnerLayout::Word3>(b, word3);
  return TransportCode(transport::Write(handle, map::OwnerAddress(channel), b));
}

}  // namespace

std::uint32_t ExchangeCommand(std::uint16_t handle, std::uint16_t channel, std::uint32_t command,
                              std::uint32_t parameter, std::uint32_t value,
                              std::uint32_t statusFailure, CommandAnswer* answer) {
  const std::uint32_t address = map::CommandAddress(channel);
  if (const std::uint32_t r =
          TransportCode(transport::Write(handle, address, CommandBytes(command, parameter, value)));
      r != 0) {
    return r;
  }
  // The read is handed a filled block, not an empty one: the command again, value 0, and the
  // parameter word only for the two parameter commands. For another command, such as
  // kSetAcceptance with its id mask there, that word is 0.
  const bool parameterCommand = command == map::kGetParameter || command == map::kSetParameter;
  auto back = CommandBytes(command, parameterCommand ? parameter : 0, 0);
  if (const std::uint32_t r = TransportCode(transport::Read(handle, address, back)); r != 0) {
    return r;
  }
  // The status is judged before the answer is copied, so after a refusal the caller's `answer` is
  // unchanged.
  if (protocol::Get<Block::Status>(back) != 0) return statusFailure;
  if (answer != nullptr) {
    answer->parameter = static_cast<std::uint32_t>(protocol::Get<Block::Parameter>(back));
    answer->value = static_cast<std::uint32_t>(protocol::Get<Block::Value>(back));
  }
  return 0;
}

// A result of 0 says only that the write went through; a refusal by the unit does not show here.
std::uint32_t WriteCommand(std::uint16_t handle, std::uint16_t channel, std::uint32_t command) {
  return TransportCode(
      transport::Write(handle, map::CommandAddress(channel), CommandBytes(command, 0, 0)));
}

// `owner` is written only on success, and the block's last two words are not handed on.
std::uint32_t ReadOwner(std::uint16_t handle, std::uint16_t channel, Owner* owner) {
  std::array<std::uint8_t, OwnerLayout::kSize> b{};
  if (const std::uint32_t r = TransportCode(transport::Read(handle, map::OwnerAddress(channel), b));
      r != 0) {
    return r;
  }
  owner->processId = static_cast<std::uint32_t>(protocol::Get<OwnerLayout::ProcessId>(b));
  owner->tag = static_cast<std::uint32_t>(protocol::Get<OwnerLayout::Tag>(b));
  return 0;
}

std::uint32_t ClaimOwner(std::uint16_t handle, std::uint16_t channel, const Owner& owner) {
  return WriteOwner(handle, channel, owner.processId, owner.tag, 10000, 60000);
}

std::uint32_t ReleaseOwner(std::uint16_t handle, std::uint16_t channel) {
  return WriteOwner(handle, channel, 0, 0, 60000, 60000);
}

}  // namespace kodr::unit
