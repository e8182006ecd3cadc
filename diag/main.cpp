// busprobe: writes the diagnosis report of the computer, the installed files and every
// registered CAN device. With --output it runs without window or dialog.
#include <QApplication>
#include <iostream>
#include <optional>
#include <string>

#include "cli/standard_options.h"
#include "diag/binder.h"
#include "diag/posix_facts.h"
#include "diag/program.h"
#include "diag/qt/dialog_program.h"
#include "platform/signals.h"
#include "tools/causes.h"

namespace {

int Run(const kodr::diag::Arguments& arguments, bool dialog) {
  namespace diag = kodr::diag;
  namespace platform = kodr::platform;
  const platform::Language language = platform::UiLanguage();
  const diag::StringTable texts(language);
  const diag::Binding binding = diag::BindDeviceApi(diag::LibraryCandidates(), diag::LibraryName(),
                                                    platform::UserDefaultLanguage());
  diag::PosixFacts facts(diag::SystemDirectory(binding));
  const diag::Startup startup = diag::StartUp(binding, facts, arguments.device, texts);
  if (!dialog) {
    const int status = diag::RunHeadless(startup, *arguments.output, facts, texts, std::cerr);
    // The survey found nothing: say what stands in the way, beyond the dialogs' text.
    if (binding.complete && startup.devices.empty()) {
      for (const std::string& cause :
           kodr::tools::FindCauses(std::nullopt, diag::SystemDirectory(binding))) {
        std::cerr << diag::kProgramTitle << ": " << cause << '\n';
      }
    }
    return status;
  }
  const diag::ViewerCommands viewers = diag::DefaultViewerCommands();
  return diag::RunDialogProgram(startup, facts, language, [&](const std::string& path) {
    return diag::OpenReport(path, viewers);
  });
}

}  // namespace

int main(int argc, char** argv) {
  namespace diag = kodr::diag;
  if (auto answered = kodr::cli::AnswerHelpOrVersion(argc, argv, "busprobe", diag::kUsage)) {
    return *answered;
  }
  if (diag::Headless(argc, argv)) {
    // A report to a pipe whose reader has gone is a failed write, reported as such.
    kodr::platform::IgnoreBrokenPipes();
    const auto arguments = diag::ParseArguments(argc, argv);
    if (!arguments || !arguments->output) {
      std::cerr << diag::kUsage;
      return diag::kUsageError;
    }
    return Run(*arguments, false);
  }
  // Qt takes its own options (-platform, -style, ...) out of the arguments first.
  QApplication application(argc, argv);
  const auto arguments = diag::ParseArguments(argc, argv);
  if (!arguments) {
    std::cerr << diag::kUsage;
    return diag::kUsageError;
  }
  return Run(*arguments, true);
}
