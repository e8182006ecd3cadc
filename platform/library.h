// Run-time loading of a shared library and lookup of its functions by name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kodr::platform {

// The name under which a library exports a __stdcall function that takes
// `argumentBytes` bytes of arguments: decorated ("_RNX_Open@12") on Windows, the plain
// name elsewhere, where there is no decoration.
std::string StdcallExportName(std::string_view name, unsigned argumentBytes);

class DynamicLibrary {
 public:
  // The library already loaded from `path` is taken, else it is loaded. `error`, when
  // given, gets the loader's reason for a failure.
  static std::optional<DynamicLibrary> Open(const std::string& path, std::string* error = nullptr);

  DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(other.handle_), keep_(other.keep_) {
    other.handle_ = nullptr;
  }
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  ~DynamicLibrary();

  void* Symbol(const char* name) const;
  // Keeps the library loaded for the life of the process.
  void Keep() { keep_ = true; }

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
  bool keep_ = false;
};

}  // namespace kodr::platform
