/*
 * Loads a shared library through dlopen and closes it with dlclose when the owning object dies or
 * is assigned over, unless keep_ is set.
 */
#include "platform/library.h"

#include <dlfcn.h>

namespace kodr::platform {

std::string StdcallExportName(std::string_view name, unsigned /*argumentBytes*/) {
  return std::string(name);
}

std::optional<DynamicLibrary> DynamicLibrary::Open(const std::string& path, std::string* error) {
  // RTLD_NOW makes an unresolved function fail here, with a text from dlerror, and not at its
  // first call.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    if (error != nullptr) *error = why != nullptr ? why : "cannot be loaded";
    return std::nullopt;
  }
  return DynamicLibrary(handle);
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    // The old handle goes first, as the next line overwrites it; clearing the source's handle then
    // leaves a single owner to close it.
    if (handle_ != nullptr && !keep_) ::dlclose(handle_);
    handle_ = other.handle_;
    keep_ = other.keep_;
    other.handle_ = nullptr;
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_ != nullptr && !keep_) ::dlclose(handle_);
}

void* DynamicLibrary::Symbol(const char* name) const {
  return handle_ == nullptr ? nullptr : ::dlsym(handle_, name);
}

}  // namespace kodr::platform
