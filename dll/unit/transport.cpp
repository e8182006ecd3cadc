/*
 * Looks up the transport library's functions by name at run time and forwards calls to them. Bind
 * expands one macro list into a table of rows, BindTable loads each row's library and writes the
 * found address through the row's target, and the targets are the process-wide pointers that Open,
 * Read, Write and Close call through. Those pointers start out null, so a call before Bind, or to
 * a function that did not bind, gives the missing-device result.
 */
#include "dll/unit/transport.h"

#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "platform/library.h"
#include "platform/system.h"

namespace kodr::transport {

namespace {

using OpenFn = std::uint16_t (*)(const void*, std::uint16_t, std::uint8_t*);
using ReadFn = std::uint16_t (*)(std::uint16_t, std::uint32_t, std::uint32_t, void*);
using WriteFn = std::uint16_t (*)(std::uint16_t, std::uint32_t, std::uint32_t, const void*);
using CloseFn = std::uint16_t (*)(std::uint16_t);

struct Pointers {
#define KODR_TRANSPORT_POINTER(name, bytes) void* name = nullptr;
  KODR_TRANSPORT_FUNCTIONS(KODR_TRANSPORT_POINTER)
#undef KODR_TRANSPORT_POINTER
};

Pointers& Bound() {
  static Pointers pointers;
  return pointers;
}

// Nothing checks `Fn` against the export: each alias above must match the library's real
// signature.
template <typename Fn>
Fn As(void* p) {
  return reinterpret_cast<Fn>(p);
}

// Keeps the text within the 256-byte buffer, terminator included.
void Store(Message& message, const std::string& text) {
  // A text of 300 bytes is cut to 255, with the terminator in the last place.
  const std::size_t n = std::min(text.size(), message.size() - 1);
  std::memcpy(message.data(), text.data(), n);
  message[n] = '\0';
}

}  // namespace

bool BindTable(std::span<const BindRow> rows, const std::string& directory, Message& message) {
  const bool japanese = platform::UserDefaultLanguage() == platform::Language::kJapanese;
  bool all = true;
  // A failed row does not stop the loop, so the rest can still bind; a later failure overwrites
  // the earlier text.
  for (const BindRow& row : rows) {
    if (row.library == nullptr || row.library[0] == '\0') break;
    *row.target = nullptr;
    auto library = platform::DynamicLibrary::Open(platform::JoinPath(directory, row.library));
    const std::string name = row.library;
    if (!library) {
      const std::string text =
          japanese ? "ファイルがありません。<" + name + ">\r\n" : "No file : " + name + "\r\n";
      Store(message, platform::NativeText(text));
      all = false;
      continue;
    }
    // Needed because `library` goes out of scope with this pass while the address taken from it
    // stays in use.
    library->Keep();  // the library is never unloaded
    *row.target = library->Symbol(row.function);
    if (*row.target != nullptr) continue;
    all = false;
    std::string text = japanese ? "ライブラリ<" + name + ">が古いバージョンです。"
                                : name + " is old verion library.";
    if (row.minimumVersion != nullptr && row.minimumVersion[0] != '\0') {
      const std::string version = row.minimumVersion;
      text += japanese ? "\n バージョン " + version + " 以上にアップデートしてください。"
                       : "\n Update for Ver." + version;
    }
    Store(message, platform::NativeText(text));
  }
  return all;
}

bool Bind(const std::string& systemDirectory, Message& message) {
  Pointers& p = Bound();
  const std::string library = platform::SharedLibraryName("RNX");
#define KODR_TRANSPORT_NAME(name, bytes) platform::StdcallExportName("RNX_" #name, bytes),
  const std::string names[] = {KODR_TRANSPORT_FUNCTIONS(KODR_TRANSPORT_NAME)};
#undef KODR_TRANSPORT_NAME
  // `row` moves through `names` in step with the macro list, as braced initializers are evaluated
  // left to right; the rows only borrow the strings, which live until BindTable returns.
  std::size_t row = 0;
  const BindRow rows[] = {
#define KODR_TRANSPORT_ROW(name, bytes) {library.c_str(), names[row++].c_str(), &p.name, "1.00"},
      KODR_TRANSPORT_FUNCTIONS(KODR_TRANSPORT_ROW)
#undef KODR_TRANSPORT_ROW
          {"", nullptr, nullptr, nullptr},
  };
  return BindTable(rows, systemDirectory, message);
}

std::uint16_t Open(std::span<const std::uint8_t> unitHead, std::uint16_t port) {
  auto fn = As<OpenFn>(Bound().Open);
  // Tested for each function on its own, since one export may be missing while the others bound.
  if (fn == nullptr) return 0;
  std::uint8_t reserved = 0;
  return fn(unitHead.data(), port, &reserved);
}

std::uint16_t Read(std::uint16_t handle, std::uint32_t address, std::span<std::uint8_t> buffer) {
  auto fn = As<ReadFn>(Bound().Read);
  if (fn == nullptr) return kNoDevice;
  return fn(handle, address, static_cast<std::uint32_t>(buffer.size()), buffer.data());
}

std::uint16_t Write(std::uint16_t handle, std::uint32_t address,
                    std::span<const std::uint8_t> buffer) {
  auto fn = As<WriteFn>(Bound().Write);
  if (fn == nullptr) return kNoDevice;
  return fn(handle, address, static_cast<std::uint32_t>(buffer.size()), buffer.data());
}

std::uint16_t Close(std::uint16_t handle) {
  auto fn = As<CloseFn>(Bound().Close);
  if (fn == nullptr) return kNoDevice;
  return fn(handle);
}

}  // namespace kodr::transport
