// busprobe: writes the diagnosis report of the computer, the installed files and every
// registered CAN device. With --output it runs without window or dialog.
#include <QApplication>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "diag/binder.h"
#include "diag/posix_facts.h"
#include "diag/program.h"
#include "diag/qt/dialog_program.h"

namespace {

constexpr const char* kUsage =
    "usage: busprobe [--output FILE] [DEVICE]\n"
    "  --output FILE  write the report to FILE without window or dialog\n"
    "  DEVICE         the device that section 2 of the report describes\n";
constexpr int kUsageError = 2;

struct Arguments {
  std::optional<std::string> output;
  std::optional<std::string> device;
};

std::optional<Arguments> ParseArguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--output") == 0 && i + 1 < argc) {
      arguments.output = argv[++i];
    } else if (std::strncmp(argv[i], "--", 2) == 0) {
      return std::nullopt;
    } else if (!arguments.device) {
      arguments.device = argv[i];
    }
  }
  return arguments;
}

bool Headless(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--output") == 0) return true;
  }
  return false;
}

int Run(const Arguments& arguments, bool dialog) {
  namespace diag = kodr::diag;
  namespace platform = kodr::platform;
  const platform::Language language = platform::UiLanguage();
  const diag::Binding binding = diag::BindDeviceApi(diag::LibraryCandidates(), diag::LibraryName(),
                                                    platform::UserDefaultLanguage());
  const std::optional<platform::RegistryTree> registry = diag::LoadRegistry();
  const diag::Startup startup =
      diag::StartUp(binding, registry ? registry->FindKey(diag::kDeviceClassKey) : nullptr,
                    arguments.device, language);
  diag::PosixFacts facts(diag::SystemDirectory(binding));
  if (!dialog) return diag::RunHeadless(startup, *arguments.output, facts, language, std::cerr);
  const diag::ViewerCommands viewers = diag::DefaultViewerCommands();
  return diag::RunDialogProgram(startup, facts, language, [&](const std::string& path) {
    return diag::OpenReport(path, viewers);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (Headless(argc, argv)) {
    const auto arguments = ParseArguments(argc, argv);
    if (!arguments || !arguments->output) {
      std::cerr << kUsage;
      return kUsageError;
    }
    return Run(*arguments, false);
  }
  // Qt takes its own options (-platform, -style, ...) out of the arguments first.
  QApplication application(argc, argv);
  const auto arguments = ParseArguments(argc, argv);
  if (!arguments) {
    std::cerr << kUsage;
    return kUsageError;
  }
  return Run(*arguments, true);
}
