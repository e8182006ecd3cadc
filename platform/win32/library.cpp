#include "platform/library.h"

#include <windows.h>

#include "platform/win32/handle.h"

namespace kodr::platform {

std::string StdcallExportName(std::string_view name, unsigned argumentBytes) {
  return "_" + std::string(name) + "@" + std::to_string(argumentBytes);
}

std::optional<DynamicLibrary> DynamicLibrary::Open(const std::string& path, std::string* error) {
  // The module already loaded under that path is taken (and counted once more, so that
  // this owner may free it), else the path is loaded.
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(0, path.c_str(), &module)) module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    if (error != nullptr)
      *error = "cannot be loaded (error " + std::to_string(GetLastError()) + ")";
    return std::nullopt;
  }
  return DynamicLibrary(static_cast<void*>(module));
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr && !keep_) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = other.handle_;
    keep_ = other.keep_;
    other.handle_ = nullptr;
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_ != nullptr && !keep_) FreeLibrary(static_cast<HMODULE>(handle_));
}

void* DynamicLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(
      win32::ProcAs<void (*)()>(GetProcAddress(static_cast<HMODULE>(handle_), name)));
}

}  // namespace kodr::platform
