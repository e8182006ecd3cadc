// Ownership of kernel handles and the conversion of looked-up functions, for the Win32
// implementation of the seam.
#pragma once

#include <windows.h>

namespace kodr::platform::win32 {

// Closes its handle when it goes; movable, not copyable.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.handle_;
      other.handle_ = nullptr;
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { Close(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  // False when CloseHandle fails; an empty owner closes nothing and succeeds.
  bool Close() {
    if (!valid()) return true;
    const HANDLE h = handle_;
    handle_ = nullptr;
    return CloseHandle(h) != FALSE;
  }

 private:
  HANDLE handle_ = nullptr;
};

// A function found by GetProcAddress as the type it has.
template <typename Function>
Function ProcAs(FARPROC proc) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc));
}

// The module that holds `address` (this library's own, for an address inside it).
inline HMODULE ModuleOf(const void* address) {
  HMODULE module = nullptr;
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      static_cast<LPCSTR>(address), &module);
  return module;
}

}  // namespace kodr::platform::win32
