// busprobe: writes the diagnosis report of the computer, the installed files and every
// registered CAN device. With --output it runs without window or dialog.
#include <QApplication>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/causes.h"
#include "cli/program_main.h"
#include "cli/standard_options.h"
#include "diag/binder.h"
#include "diag/posix_facts.h"
#include "diag/program.h"
#include "diag/qt/dialog_program.h"
#include "platform/signals.h"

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
           kodr::cli::FindCauses(std::nullopt, diag::SystemDirectory(binding))) {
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
  // Before Qt: a command line that is refused, or asks for help, needs no display.
  return kodr::cli::Main(
      diag::kProgramTitle, argc, argv, [argv](std::span<const std::string_view> args) {
        const auto parsed = diag::ParseArguments(args);
        if (const auto* e = std::get_if<kodr::cli::LineError>(&parsed)) {
          return kodr::cli::RefuseLine(*e, diag::kProgramTitle, diag::kUsage);
        }
        const diag::Arguments& arguments = std::get<diag::Arguments>(parsed);
        if (auto answered = kodr::cli::Answer(arguments.asked, diag::kProgramTitle, diag::kUsage)) {
          return *answered;
        }
        if (arguments.output) {
          // A report to a pipe whose reader has gone is a failed write, reported as such.
          kodr::platform::IgnoreBrokenPipes();
          return Run(arguments, false);
        }
        // The window system's settings come from the environment (QT_QPA_PLATFORM, ...).
        int qtArgc = 1;
        QApplication application(qtArgc, argv);
        return Run(arguments, true);
      });
}
