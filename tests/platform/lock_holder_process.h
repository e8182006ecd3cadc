// A helper process that takes a named mutex and holds it until it is killed.
#pragma once

#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "platform/process.h"
#include "support/eventually.h"

namespace kodr::platform {

// Another process that holds a fresh named mutex until it is killed.
struct Holder {
  std::string name = "kodr-test-" + std::to_string(std::random_device{}());
  std::string flag = (std::filesystem::temp_directory_path() / (name + ".flag")).string();
  std::optional<ChildProcess> process = ChildProcess::Spawn({KODR_LOCK_HOLDER, name, flag});

  ~Holder() { std::filesystem::remove(flag); }
  bool Holds() const {
    return process && test::Eventually([&] { return std::filesystem::exists(flag); });
  }
};

}  // namespace kodr::platform
