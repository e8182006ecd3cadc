/*
 * Gives the rest of the program its file operations on Windows: bounded reading, replacing a
 * file's content, locking, times, version resources and the usual directories. Most functions
 * stand alone and report failure through an empty optional or false, some with a reason in an
 * optional error string. Paths go through the ANSI calls, and the directory queries use MAX_PATH
 * buffers, so a longer result counts as a failure. NativeFileSystemView is the exception in that
 * it changes state of the calling thread, the WOW64 file system redirection.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "platform/system.h"
#include "platform/win32/handle.h"

namespace kodr::platform {

bool FileExists(const std::string& path) {
  // Looks up the directory entry without opening the file, so one held exclusively elsewhere is
  // still found. A directory counts as existing too.
  WIN32_FIND_DATAA found{};
  const HANDLE search = FindFirstFileA(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

std::optional<std::vector<std::uint8_t>> ReadRegularFile(const std::string& path,
                                                         std::size_t maxBytes, std::string* error) {
  const auto fail = [error](const char* why) -> std::optional<std::vector<std::uint8_t>> {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  const win32::OwnedHandle file(CreateFileA(path.c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return fail("cannot be opened");
  // A pipe or a character device is read as it comes, which may be never.
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileType(file.get()) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(file.get(), &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return fail("not a regular file");
  }
  std::vector<std::uint8_t> bytes;
  for (;;) {
    const std::size_t at = bytes.size();
    // Asks for up to one byte more than allowed, which is how an oversized file shows itself
    // without trusting a size read beforehand. With maxBytes 100, a 150-byte file yields 101 bytes
    // and is refused; a 100-byte file yields 100, then the last request for 1 byte gives 0 and
    // ends the loop.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(maxBytes + 1 - at, 64 * 1024));
    bytes.resize(at + want);
    DWORD got = 0;
    if (!ReadFile(file.get(), bytes.data() + at, want, &got, nullptr)) return fail("read failed");
    // Trims the vector to what was really read, as a read may return less than was asked for.
    bytes.resize(at + got);
    if (bytes.size() > maxBytes) {
      if (error != nullptr) *error = "larger than " + std::to_string(maxBytes) + " bytes";
      return std::nullopt;
    }
    if (got == 0) return bytes;
  }
}

std::optional<std::string> ReadFileVersion(const std::string& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<std::uint8_t> block(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data())) return std::nullopt;
  void* translation = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &translation, &length) ||
      length < 4) {
    return std::nullopt;
  }
  // The first language and code page pair, two little-endian 16-bit numbers, names the string
  // table to read. Bytes 09 04 E4 04 give 0x0409 and 0x04E4, so the query becomes
  // \StringFileInfo\040904e4\FileVersion. Further pairs are not tried.
  const auto* ids = static_cast<const std::uint8_t*>(translation);
  const unsigned language = ids[0] | (ids[1] << 8);
  const unsigned codePage = ids[2] | (ids[3] << 8);
  char query[64];
  std::snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\FileVersion", language, codePage);
  void* text = nullptr;
  if (!VerQueryValueA(block.data(), query, &text, &length) || length == 0) return std::nullopt;
  // The length counts the terminating NUL where the resource has one.
  std::string version(static_cast<const char*>(text), length);
  version.resize(version.find('\0') == std::string::npos ? version.size() : version.find('\0'));
  return version;
}

bool MakePrivateDirectory(const std::string& path, std::string* error) {
  const auto fail = [&](const char* why) {
    if (error != nullptr) *error = path + ": " + why;
    return false;
  };
  // The user's profile directories are private by their inherited access lists; what is
  // checked here is that the name leads to a real directory, not a link elsewhere.
  if (!CreateDirectoryA(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return fail("cannot create");
  }
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail("cannot be read");
  // A link to a directory carries the directory attribute as well, so this test has to come before
  // the next one.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return fail("is a link");
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return fail("is not a directory");
  return true;
}

// Access lists, not owners and mode bits, keep other users out here; what is checked is
// that the name leads to a plain file, not a link or a directory.
std::optional<std::string> UnsafeToReplace(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    // A missing file is no obstacle, since nothing would be overwritten. Any other error, a
    // missing parent directory included, is reported as a reason not to replace.
    if (e == ERROR_FILE_NOT_FOUND) return std::nullopt;
    return path + ": cannot be read";
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return path + ": is a link";
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return path + ": is not a regular file";
  return std::nullopt;
}

// Writes the content to a temporary file and then moves it over the path, so that a failed write
// leaves the old content in place. Empty content gives an empty file.
bool ReplaceFileContent(const std::string& path, std::string_view content, std::string* error) {
  const auto fail = [&](const char* what) {
    if (error != nullptr) *error = path + ": " + what;
    return false;
  };
  const auto slash = path.find_last_of("\\/");
  // The temporary file goes into the target's own directory to stay on the same volume; the move
  // below is not allowed to fall back to copying. A bare file name means the current directory.
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash);
  std::array<char, MAX_PATH> temporary{};
  if (GetTempFileNameA(directory.c_str(), "kdr", 0, temporary.data()) == 0) {
    return fail("cannot create a file beside it");
  }
  const auto abandon = [&](const char* what) {
    DeleteFileA(temporary.data());
    return fail(what);
  };
  {
    const win32::OwnedHandle file(CreateFileA(temporary.data(), GENERIC_WRITE, 0, nullptr,
                                              TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return abandon("cannot write");
    for (std::size_t done = 0; done < content.size();) {
      const DWORD chunk =
          static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 20));
      DWORD written = 0;
      // A write that succeeds with zero bytes must also end the loop, or it would never advance.
      if (!WriteFile(file.get(), content.data() + done, chunk, &written, nullptr) || written == 0) {
        return abandon("cannot write");
      }
      done += written;
    }
    // The data is flushed before the move, so the final name does not come to stand for content
    // still in the cache. The end of this block closes the handle, which shares nothing and would
    // otherwise make the move fail.
    if (!FlushFileBuffers(file.get())) return abandon("cannot write");
  }
  if (!MoveFileExA(temporary.data(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return abandon("cannot replace");
  }
  return true;
}

// Creates the file when it is missing. The lock lasts as long as the handle, so the system also
// releases it when the process ends; the file itself stays.
std::optional<FileLock> FileLock::TryLock(const std::string& path, std::string* error) {
  // Opened without sharing: the open itself is the lock.
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (error != nullptr) {
      *error = path + (GetLastError() == ERROR_SHARING_VIOLATION ? ": held by another process"
                                                                 : ": cannot lock");
    }
    return std::nullopt;
  }
  return FileLock(reinterpret_cast<std::intptr_t>(file));
}

FileLock::~FileLock() {
  // The value -1 is INVALID_HANDLE_VALUE as an integer and marks an object that holds no lock.
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

namespace {
LocalTime FromSystemTime(const SYSTEMTIME& t) {
  return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}
}  // namespace

std::optional<LocalTime> LastWriteTime(const std::string& path) {
  // Opened without access rights: enough to ask for the times, also of a file that is
  // running or open for writing elsewhere.
  const win32::OwnedHandle file(
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  BY_HANDLE_FILE_INFORMATION information{};
  if (!file.valid() || !GetFileInformationByHandle(file.get(), &information)) return std::nullopt;
  FILETIME local{};
  WORD date = 0, time = 0;
  // DOS dates begin in 1980, so an earlier time fails here and gives nullopt.
  if (!FileTimeToLocalFileTime(&information.ftLastWriteTime, &local) ||
      !FileTimeToDosDateTime(&local, &date, &time)) {
    return std::nullopt;
  }
  // Unpacks the DOS fields: year since 1980, month and day in 7, 4 and 5 bits; hour, minute and
  // half seconds in 5, 6 and 5. Date 22639 is 44, 3, 15, thus 2024-03-15; time 28079 is 13, 45,
  // 15, thus 13:45:30. Seconds are therefore even.
  return LocalTime{1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F,
                   time >> 11,         (time >> 5) & 0x3F, (time & 0x1F) * 2};
}

LocalTime Now() {
  SYSTEMTIME parts{};
  GetLocalTime(&parts);
  return FromSystemTime(parts);
}

std::optional<std::string> WorkingDirectory() {
  std::array<char, MAX_PATH> buffer{};
  const DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
  // When the buffer is too small the call returns the size it needs, so n at or above the buffer's
  // size means there is no usable path.
  if (n == 0 || n >= buffer.size()) return std::nullopt;
  return std::string(buffer.data(), n);
}

std::optional<std::string> ModuleDirectory(const void* address) {
  const HMODULE module = win32::ModuleOf(address);
  if (module == nullptr) return std::nullopt;
  std::array<char, MAX_PATH> buffer{};
  const DWORD n = GetModuleFileNameA(module, buffer.data(), static_cast<DWORD>(buffer.size()));
  // A path that does not fit is cut off and n equals the buffer's size; this keeps a truncated
  // path from being used.
  if (n == 0 || n >= buffer.size()) return std::nullopt;
  const std::string file(buffer.data(), n);
  const auto slash = file.find_last_of("\\/");
  if (slash == std::string::npos) return WorkingDirectory();
  return file.substr(0, slash);
}

std::string SystemDirectory(const void* /*address*/) {
  // The environment variable takes precedence over the system's answer; set but empty, it counts
  // as not set.
  if (auto dir = Environment("KODR_SYSTEM_DIR"); dir && !dir->empty()) return *dir;
  std::array<char, MAX_PATH> buffer{};
  const UINT n = GetSystemDirectoryA(buffer.data(), static_cast<UINT>(buffer.size()));
  // There is no way to report failure here, so the current directory stands in.
  if (n == 0 || n >= buffer.size()) return ".";
  return std::string(buffer.data(), n);
}

std::optional<std::string> WindowsDirectory() {
  std::array<char, MAX_PATH> buffer{};
  const UINT n = GetWindowsDirectoryA(buffer.data(), static_cast<UINT>(buffer.size()));
  if (n == 0 || n >= buffer.size()) return std::nullopt;
  return std::string(buffer.data(), n);
}

std::string JoinPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  // An empty directory adds no separator, which keeps the name relative instead of pointing it at
  // the drive's root. Either slash at the end is accepted as it is.
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path.push_back('\\');
  path.append(name);
  return path;
}

std::string SharedLibraryName(std::string_view base) {
  return std::string(base) + ".DLL";
}

std::string RuntimeLibraryName(std::string_view base, unsigned /*major*/) {
  return SharedLibraryName(base);
}

// The result is a relative path with its own subdirectory, not a bare file name: base "abc" gives
// drivers\abc.SYS.
std::string DriverFileName(std::string_view base) {
  return "drivers\\" + std::string(base) + ".SYS";
}

namespace {

using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
using RedirectionFn = BOOL(WINAPI*)(PVOID*);
using RevertFn = BOOL(WINAPI*)(PVOID);

struct Redirection {
  IsWow64ProcessFn isWow64 = nullptr;
  RedirectionFn disable = nullptr;
  RevertFn revert = nullptr;
};

// Looked up, as a 64-bit-only kernel may lack them.
Redirection RedirectionFunctions() {
  Redirection r;
  // kernel32 is loaded in every Windows process, so its handle is only looked up, with no
  // reference to release. A function that is not found stays null, which callers must check.
  const HMODULE kernel = GetModuleHandleA("kernel32");
  if (kernel == nullptr) return r;
  r.isWow64 = win32::ProcAs<IsWow64ProcessFn>(GetProcAddress(kernel, "IsWow64Process"));
  r.disable =
      win32::ProcAs<RedirectionFn>(GetProcAddress(kernel, "Wow64DisableWow64FsRedirection"));
  r.revert = win32::ProcAs<RevertFn>(GetProcAddress(kernel, "Wow64RevertWow64FsRedirection"));
  return r;
}

}  // namespace

// Turns redirection off only for a 32-bit process on 64-bit Windows, where System32 would
// otherwise lead to SysWOW64. In other cases off_ is not set here. The setting belongs to the
// calling thread, so other threads keep their own view.
NativeFileSystemView::NativeFileSystemView() {
  const Redirection r = RedirectionFunctions();
  if (r.isWow64 == nullptr || r.disable == nullptr || r.revert == nullptr) return;
  BOOL wow64 = FALSE;
  if (!r.isWow64(GetCurrentProcess(), &wow64) || wow64 != TRUE) return;
  off_ = r.disable(&saved_) == TRUE;
}

NativeFileSystemView::~NativeFileSystemView() {
  if (!off_ || saved_ == nullptr) return;
  const Redirection r = RedirectionFunctions();
  if (r.revert != nullptr) r.revert(saved_);
}

void BinaryStandardOutput() {
  // In text mode the C runtime writes each \n as \r\n, which would corrupt binary output; call
  // this before writing any.
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace kodr::platform
