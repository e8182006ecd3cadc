// Why a device could not be opened, in words for people. The library answers with its
// result codes only (10000, 10003, ...); the tools look again the way the library looks,
// from outside it: the registry file, each device's driver endpoint or unit address, and
// the transport library, and say what they find wrong.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kodr::cli {

// What is wrong for the device `name`, or for every registered device without a name:
// no private directory for the library's locks (naming the directories and their
// owners), a registry file that cannot be read or lists no such device, a board's driver endpoint
// or a unit's address that does not answer, a transport library that cannot be bound
// (looked for in `systemDirectory`) and why. Empty when nothing is found wrong. Each
// check is bounded like the library's own.
std::vector<std::string> FindCauses(std::optional<std::string_view> name,
                                    const std::string& systemDirectory);

}  // namespace kodr::cli
