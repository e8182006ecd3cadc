// busprobe.exe: writes the diagnosis report of the computer, the installed files and every
// registered CAN device, shows it in its window and opens it for the user. With --output
// it writes the report without window or dialog.
#include <windows.h>

#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/standard_options.h"
#include "diag/binder.h"
#include "diag/program.h"
#include "diag/win32/dialog_program.h"
#include "diag/windows_facts.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/win32/text.h"

namespace {

namespace diag = kodr::diag;
namespace platform = kodr::platform;

// The library as the binder looks for it and names it.
constexpr const char* kLibraryFile = "KODR.DLL";

// A text of the program's string resources, in the language the resource loader picks
// for the user interface.
std::string ResourceText(diag::TextId id) {
  const wchar_t* text = nullptr;
  // A length of zero asks for the resource's own text in place.
  const int length = LoadStringW(GetModuleHandleW(nullptr), static_cast<UINT>(id),
                                 reinterpret_cast<LPWSTR>(&text), 0);
  if (length <= 0 || text == nullptr) return {};
  return platform::win32::Utf8FromWide(std::wstring_view(text, static_cast<std::size_t>(length)));
}

// Binding and survey, with the facts the survey reads board IDs from.
diag::Startup StartUp(const std::optional<std::string>& device, const diag::StringTable& texts,
                      diag::ReportFacts& facts) {
  const diag::Binding binding =
      diag::BindDeviceApi({kLibraryFile}, kLibraryFile, platform::UserDefaultLanguage());
  return diag::StartUp(binding, facts, device, texts);
}

std::optional<std::string> Utf8(const std::optional<std::string>& native) {
  if (!native) return std::nullopt;
  return platform::Utf8FromNativeText(*native);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto parsed = diag::ParseArguments(args);
  if (const auto* e = std::get_if<kodr::cli::LineError>(&parsed)) {
    return kodr::cli::RefuseLine(*e, diag::kProgramTitle, diag::kUsage);
  }
  const diag::Arguments* arguments = &std::get<diag::Arguments>(parsed);
  if (auto answered = kodr::cli::Answer(arguments->asked, diag::kProgramTitle, diag::kUsage)) {
    return *answered;
  }
  const std::optional<std::string> device = Utf8(arguments->device);
  const diag::StringTable texts(&ResourceText);
  diag::WindowsFacts facts(diag::RunningWindowsMachine(platform::SystemDirectory(nullptr)));
  if (arguments->output) {
    return diag::RunHeadless(StartUp(device, texts, facts), *Utf8(arguments->output), facts, texts,
                             std::cerr);
  }
  return kodr::diag::win32::RunDialogProgram(
      texts, [&] { return StartUp(device, texts, facts); }, facts);
}
