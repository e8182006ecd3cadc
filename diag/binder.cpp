/*
 * Loads the device library from the first candidate that opens and fills a table of function
 * pointers by name. LibraryCandidates gives the paths in order of preference, and a failure comes
 * back as a message in the chosen language. A binding may be partial: complete is false, yet the
 * functions that were found stay set, so check it before calling through the table.
 */
#include "diag/binder.h"

#include <filesystem>
#include <optional>

#include "diag/report/format.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/system_info.h"

namespace kodr::diag {
namespace {

std::string NotFoundMessage(std::string_view library, platform::Language language) {
  const std::string name(library);
  return language == platform::Language::kJapanese
             ? Printf("ファイルがありません。<%s>", name.c_str())
             : Printf("No file : %s", name.c_str());
}

std::string MissingFunctionMessage(std::string_view library, const char* function,
                                   const char* version, platform::Language language) {
  const std::string name(library);
  const bool japanese = language == platform::Language::kJapanese;
  std::string message =
      japanese ? Printf("ライブラリ<%s>に関数<%s>がありません。", name.c_str(), function)
               : Printf("Function <%s> is not included in DLL file <%s>", function, name.c_str());
  // Without a version the message ends after naming the missing function.
  if (*version == '\0') return message;
  return japanese ? Printf("%s\nこの関数はバージョン %s からサポートされています。",
                           message.c_str(), version)
                  : Printf("%s\nThis function is supported from Ver.%s", message.c_str(), version);
}

}  // namespace

Binding BindDeviceApi(const std::vector<std::string>& candidates, std::string_view libraryName,
                      platform::Language language) {
  std::optional<platform::DynamicLibrary> library;
  for (const std::string& path : candidates) {
    if ((library = platform::DynamicLibrary::Open(path))) break;
  }
  Binding binding;
  if (!library) {
    binding.message = NotFoundMessage(libraryName, language);
    return binding;
  }
  // The pointers in the returned table outlive this local handle, so the library has to stay
  // loaded after the return.
  library->Keep();
  binding.complete = true;
// A missing function does not stop the lookups; with several missing, the message names the last
// one.
#define KODR_DIAG_LOOKUP(member, function, version)                                         \
  binding.api.member = reinterpret_cast<decltype(&::function)>(library->Symbol(#function)); \
  if (binding.api.member == nullptr) {                                                      \
    binding.complete = false;                                                               \
    binding.message = MissingFunctionMessage(libraryName, #function, version, language);    \
  }
  KODR_DIAG_FUNCTIONS(KODR_DIAG_LOOKUP)
#undef KODR_DIAG_LOOKUP
  return binding;
}

// The anchor is an address inside the bound library, or inside this program when init was not
// found; being static, programAnchor lies in the program's image and not on the stack.
std::string SystemDirectory(const Binding& binding) {
  static const char programAnchor = 0;
  const void* anchor = binding.api.init != nullptr ? reinterpret_cast<const void*>(binding.api.init)
                                                   : static_cast<const void*>(&programAnchor);
  return platform::SystemDirectory(anchor);
}

std::string LibraryName() {
  return platform::SharedLibraryName("kodr");
}

std::vector<std::string> LibraryCandidates() {
  const std::string name = LibraryName();
  std::vector<std::string> candidates;
  if (const auto program = platform::ExecutablePath()) {
    candidates.push_back(
        platform::JoinPath(std::filesystem::path(*program).parent_path().string(), name));
  }
  // A variable set to nothing counts as unset.
  if (const auto system = platform::Environment("KODR_SYSTEM_DIR"); system && !system->empty()) {
    candidates.push_back(platform::JoinPath(*system, name));
  }
  // The runtime name is tried before the plain one, and skipped when both are the same, so that no
  // name is tried twice.
  if (const std::string runtime = platform::RuntimeLibraryName("kodr", KODR_LIBRARY_MAJOR);
      runtime != name) {
    candidates.push_back(runtime);
  }
  candidates.push_back(name);
  return candidates;
}

}  // namespace kodr::diag
